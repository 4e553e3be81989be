// Reads one value of a property list: `plutil -extract KEY raw -o - FILE` prints the string
// value of KEY in the top-level dictionary and exits 0; anything else exits 1 with the reason
// on standard error. Only that form is understood.
#include "platform/plist.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <string_view>
#include <vector>

namespace {

int fail(std::string_view reason) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() != 6 || args[0] != "-extract" || args[2] != "raw" || args[3] != "-o" ||
        args[4] != "-")
        return fail("usage: plutil -extract KEY raw -o - FILE");
    const auto strings = pallwick::platform::plist::read_file(args[5]);
    if (!strings) return fail(strings.error());
    const auto value = strings->find(args[1]);
    if (value == strings->end())
        return fail(fmt::format("no string value for {} in {}", args[1], args[5]));
    std::fwrite(value->second.data(), 1, value->second.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
