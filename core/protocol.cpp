/*
 * Turns the command socket's records into JSON and back. Each record has one Schema listing its
 * members, and the generic json routines work from that table, so the functions below only choose
 * a record type and a text or value form. Writers run a json::Writer over the record and take its
 * text; readers pass read_record for their type and return either the record or an error text. No
 * state is kept between calls.
 */
#include "core/protocol.hpp"

namespace pallwick::json {

// Each record's fields in their written order, with the presence rules of the object form.

template <> struct Schema<WindowView> {
    static constexpr std::string_view name = "WindowView";
    // The quoted text is the key on the wire, so renaming the C++ field alone leaves the format as
    // it was. std::array deduces its element type here, which requires member<> to give the same
    // type for every field of the record.
    static constexpr std::array members{
        member<&WindowView::id>("id"),
        member<&WindowView::title>("title"),
        member<&WindowView::exe>("exe"),
        member<&WindowView::path>("path", Presence::defaulted),
        member<&WindowView::floating>("floating"),
        member<&WindowView::stack>("stack", Presence::optional, Written::when_set),
    };
};

// Specializations must be declared before anything instantiates them, so the schemas stand ahead
// of the functions that use them.
template <> struct Schema<WorkspaceView> {
    static constexpr std::string_view name = "WorkspaceView";
    static constexpr std::array members{
        member<&WorkspaceView::name>("name"),
        member<&WorkspaceView::layout>("layout"),
        member<&WorkspaceView::columns>("columns", Presence::defaulted),
        member<&WorkspaceView::monocle>("monocle"),
        member<&WorkspaceView::focused>("focused", Presence::optional),
        member<&WorkspaceView::windows>("windows"),
    };
};

template <> struct Schema<MonitorView> {
    static constexpr std::string_view name = "MonitorView";
    static constexpr std::array members{
        member<&MonitorView::key>("key"),
        member<&MonitorView::name>("name"),
        member<&MonitorView::rect>("rect"),
        member<&MonitorView::work>("work"),
        member<&MonitorView::active_workspace>("active_workspace"),
        member<&MonitorView::workspaces>("workspaces"),
    };
};

template <> struct Schema<StateView> {
    static constexpr std::string_view name = "StateView";
    static constexpr std::array members{
        member<&StateView::paused>("paused"),
        member<&StateView::focused_monitor>("focused_monitor"),
        member<&StateView::monitors>("monitors"),
        member<&StateView::problems>("problems"),
        member<&StateView::update>("update", Presence::optional, Written::when_set),
    };
};

template <> struct Schema<Request> {
    static constexpr std::string_view name = "Request";
    static constexpr std::array members{
        member<&Request::v>("v"),
        member<&Request::command>("command"),
    };
};

// A success without data and a failure differ by ok and by which of the two optional keys is
// written.
template <> struct Schema<Response> {
    static constexpr std::string_view name = "Response";
    static constexpr std::array members{
        member<&Response::v>("v"),
        member<&Response::ok>("ok"),
        member<&Response::data>("data", Presence::optional, Written::when_set),
        member<&Response::error>("error", Presence::optional, Written::when_set),
    };
};

} // namespace pallwick::json

namespace pallwick {

std::string write_state_view(const StateView& state) {
    json::Writer out;
    json::write_record(out, state);
    return out.take();
}

// Built from the same Schema as the text form, so a member added to the table reaches both.
json::Value state_view_to_value(const StateView& state) {
    return json::record_to_value(state);
}

// For a snapshot that is already parsed, such as the data of a Response; state_view_from_text
// starts from raw text.
std::expected<StateView, std::string> state_view_from_value(const json::Value& value) {
    return json::read_value(value, &json::read_record<StateView>);
}

std::expected<StateView, std::string> state_view_from_text(std::string_view text) {
    return json::read_text(text, &json::read_record<StateView>);
}

// The initializers follow Response's declaration order: v, ok, data, error. The empty braces leave
// error unset, so a plain reply_ok() carries neither optional field.
Response reply_ok(std::optional<json::Value> data) {
    return Response{protocol_version, true, std::move(data), {}};
}

Response reply_error(std::string text) {
    return Response{protocol_version, false, std::nullopt, std::move(text)};
}

std::string write_request(const Request& request) {
    json::Writer out;
    json::write_record(out, request);
    return out.take();
}

std::expected<std::string, std::string> write_response(const Response& response) {
    json::Writer out;
    json::write_record(out, response);
    // Whether text was lost is known only once the whole record has been written, so the check
    // follows write_record and the damaged output is dropped in favour of an error.
    if (out.lossy()) return std::unexpected(std::string("encoding"));
    return out.take();
}

std::expected<Request, std::string> request_from_text(std::string_view text) {
    return json::read_text(text, &json::read_record<Request>);
}

std::expected<Response, std::string> response_from_text(std::string_view text) {
    return json::read_text(text, &json::read_record<Response>);
}

} // namespace pallwick
