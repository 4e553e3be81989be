// Every configuration edit over any text: a result reads as a configuration and prints back
// byte for byte, and an edit of a sound configuration never fails on text of its own making.
// The input is the configuration text, then optionally a NUL byte and the edits' arguments.
#include "core/config_edit.hpp"
#include "core/toml_doc.hpp"
#include "fuzz/check.hpp"

#include <functional>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>
#include <string>

using namespace pallwick;
namespace edit = config_edit;

namespace {

// Hands an edit its arguments, either drawn from the fuzz input or the fixed fallbacks. Each draw
// consumes input, so the order of calls decides which bytes become which argument. Once the input
// runs out, draws still succeed and give empty strings and false. The provider only points at the
// bytes, so they must outlive it.
struct Arguments {
    bool fuzzed = false;
    FuzzedDataProvider input;

    std::string text(std::string_view fallback) {
        return fuzzed ? input.ConsumeRandomLengthString(48) : std::string(fallback);
    }
    bool flag(bool fallback) { return fuzzed ? input.ConsumeBool() : fallback; }
    Hotkey hotkey(std::string_view fallback) {
        if (fuzzed)
            if (auto parsed = Hotkey::from_str(input.ConsumeRandomLengthString(24))) return *parsed;
        // Reached also when the drawn text is no hotkey. The result is dereferenced unchecked, so
        // a fallback must be text that parses.
        return *Hotkey::from_str(fallback);
    }
};

void check_result(std::string_view text, const edit::Result<std::string>& result, bool fuzzed) {
    if (result) {
        fuzz::check(config::Config::parse(*result).has_value(), "an edit's result reads");
        const auto doc = toml_doc::Document::parse(*result);
        // Comparing the printed document with the result byte for byte catches lost comments or
        // spacing, which reading it as a configuration would not notice.
        fuzz::check(doc && doc->print() == *result, "an edit's result prints back");
        return;
    }
    // The list is tested first because front() on an empty one is undefined, and the test further
    // down relies on that too. Fuzzed arguments are exempt there, since they can themselves be
    // text that does not read.
    fuzz::check(!result.error().empty() && !result.error().front().empty(),
                "a failed edit says why");
    // Problems placed at a line come from reading text; the user's own text read fine.
    if (!fuzzed && result.error().front().starts_with("line "))
        fuzz::check(!config::Config::parse(text),
                    "an edit of a sound configuration fails only with its own refusal");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto all = fuzz::text_of(data, size);
    const auto nul = all.find('\0');
    const auto text = all.substr(0, nul);
    // Splits at the first NUL only, so later ones belong to the arguments. Without a NUL, or with
    // nothing after it, the rest is empty and every argument takes its fallback.
    const auto rest = nul == std::string_view::npos ? std::string_view{} : all.substr(nul + 1);
    Arguments args{!rest.empty(),
                   FuzzedDataProvider(reinterpret_cast<const uint8_t*>(rest.data()), rest.size())};
    const auto check = [&](const edit::Result<std::string>& result) {
        check_result(text, result, args.fuzzed);
    };

    // One edit per input, chosen by the text, keeps the run fast.
    const std::function<void()> edits[] = {
        [&] {
            auto settings = edit::read(text);
            if (!settings) return;
            settings->change(std::nullopt, std::nullopt,
                             edit::LayoutChange{edit::LayoutChange::Columns{3}});
            settings->change(0, 0, edit::LayoutChange{edit::LayoutChange::Layout{Layout::bsp}});
            check(edit::write(text, *settings));
        },
        [&] {
            auto bindings = edit::read_bindings(text);
            if (!bindings) return;
            auto edited = *bindings;
            // Replaces the last binding, or just adds one when the list is empty, where pop_back
            // would be undefined. The untouched list is kept because the merge takes both.
            if (!edited.empty()) edited.pop_back();
            edited.push_back({args.text("ctrl+alt+shift+f9"), args.text("retile")});
            check(edit::write_bindings(text, edited));
            check(edit::merge_bindings(text, *bindings, edited));
        },
        [&] {
            switcher::App app;
            app.name = args.text("Fuzz");
            app.launch = args.text("/Applications/Fuzz.app");
            app.bundle = args.text("");
            const auto id = args.text("fuzzapp");
            const auto hotkey =
                args.flag(true) ? std::optional(args.hotkey("ctrl+alt+shift+f10")) : std::nullopt;
            check(edit::assign_app(text, id, app, hotkey));
        },
        [&] { check(edit::assign_activation(text, args.hotkey("ctrl+alt+shift+f11"))); },
        [&] {
            WindowFacts window;
            window.exe = args.text("Fuzz");
            window.bundle = args.text("com.example.fuzz");
            check(edit::app_maximize(text, window, args.flag(true)));
        },
        [&] {
            const auto key = args.text("show_cpu");
            check(edit::bar_option(text, key, args.flag(true)));
        },
        [&] {
            // Drawn into a local first: C++ leaves the evaluation order of call arguments open, so
            // two draws inside one call could swap their bytes between compilers.
            const bool on = args.flag(true);
            check(edit::write_updates(text, on, args.flag(false)));
        },
        [&] {
            const auto key = args.text("theme");
            check(edit::switcher_option(text, key, args.text("dark")));
        },
    };
    // Only the configuration text is hashed, so changing the bytes after the NUL varies the
    // arguments while the same edit runs. Adding or removing an edit changes the divisor and so
    // which edit a saved input reaches.
    edits[std::hash<std::string_view>{}(text) % std::size(edits)]();
    return 0;
}
