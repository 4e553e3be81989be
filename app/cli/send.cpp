/*
 * Turns one request into printed output and an exit code, with separate paths for an exchange that
 * failed and a reply that refuses the command.
 */
#include "app/cli/send.hpp"

#include "app/cli/print.hpp"

namespace pallwick::cli {

int send(std::string_view text) {
    const auto reply = mac::ipc::request(text);
    if (!reply) return print_client_error(reply.error());
    if (!reply->ok) {
        err(reply->error.value_or("failed"));
        return 1;
    }
    if (reply->data && !reply->data->is_null()) out(indented(*reply->data));
    return 0;
}

int print_client_error(const mac::ipc::ClientError& error) {
    err(error.to_string());
    return 1;
}

std::string indented(const json::Value& value) {
    // With `replace`, bytes that are not UTF-8 print as U+FFFD; the default handler would throw.
    return value.dump(2, ' ', false, json::Value::error_handler_t::replace);
}

} // namespace pallwick::cli
