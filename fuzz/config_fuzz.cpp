// Reading a configuration: any text gives a Config or a list of problems, the same each time.
#include "core/config.hpp"
#include "fuzz/check.hpp"

using namespace pallwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    const auto config = config::Config::parse(text);
    if (!config) {
        fuzz::check(!config.error().problems.empty(), "a refusal names a problem");
        fuzz::check(!config.error().to_string().empty(), "a refusal has a message");
    }
    const auto raw = config::parse_raw(text);
    if (!raw) fuzz::check(!config, "text the reader refuses is no configuration");
    if (raw && config) {
        const auto again = config::Config::parse(text);
        fuzz::check(again && *again == *config, "reading is repeatable");
    }
    return 0;
}
