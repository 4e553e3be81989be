// The JSON record readers: whatever one of them reads writes back to text (and, for the
// snapshot, to a JSON value) that reads to an equal record.
#include "app/client/store.hpp"
#include "core/protocol.hpp"
#include "fuzz/check.hpp"

using namespace pallwick;

namespace {

// Reads the text, writes the record and reads that again, comparing records and not texts, since
// the input may be spaced or ordered differently from what the writer prints. `what` labels both
// failures: a refusal without a message and a record that changed on the way.
template <class T, class Read, class Write>
void round_trip(std::string_view text, Read read, Write write, std::string_view what) {
    const auto record = read(text);
    if (!record) {
        fuzz::check(!record.error().empty(), what);
        return;
    }
    const std::string written = write(*record);
    const auto again = read(written);
    fuzz::check(again.has_value() && *again == *record, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    round_trip<Request>(text, request_from_text, write_request, "Request");
    round_trip<Response>(
        text, response_from_text,
        [](const Response& response) {
            // Writing a response can fail, unlike the other writers here, so this wrapper checks
            // the result and unwraps it to the plain string round_trip expects.
            auto written = write_response(response);
            fuzz::check(written.has_value(), "a Response read from text is writable");
            return *written;
        },
        "Response");
    round_trip<StateView>(text, state_view_from_text, write_state_view, "StateView");
    // The snapshot has a second route that skips text, through a JSON value, so it is read once
    // more and checked on that route too.
    if (const auto state = state_view_from_text(text)) {
        const auto again = state_view_from_value(state_view_to_value(*state));
        fuzz::check(again && *again == *state, "StateView through a JSON value");
    }
    round_trip<std::vector<Assignment>>(
        text, store::read_assignments,
        [](const std::vector<Assignment>& list) { return store::encode(list); }, "layout.json");
    round_trip<std::vector<Parked>>(
        text, store::read_parked,
        [](const std::vector<Parked>& list) { return store::encode(list); }, "parked.json");
    return 0;
}
