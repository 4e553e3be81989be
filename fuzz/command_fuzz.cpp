// Command text: whatever parses prints canonically and parses back to the same command.
#include "core/command.hpp"
#include "fuzz/check.hpp"

using namespace pallwick;

// Each check stops the run, so the parsed-back command is known to exist before it is
// dereferenced. Comparing the texts as well catches equal commands that print differently, which
// comparing the commands alone would miss.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto command = Command::from_str(fuzz::text_of(data, size));
    if (!command) {
        fuzz::check(!command.error().empty(), "a refusal has a message");
        return 0;
    }
    const auto text = command->to_string();
    const auto again = Command::from_str(text);
    fuzz::check(again.has_value(), "the canonical text parses");
    fuzz::check(*again == *command, "the canonical text parses to the same command");
    fuzz::check(again->to_string() == text, "the canonical text is stable");
    return 0;
}
