// Hotkey text under both platforms' rules: the canonical text parses back to the same
// hotkey, and every form of a parsed hotkey can be made.
#include "core/keys.hpp"
#include "fuzz/check.hpp"

using namespace pallwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    for (const bool mac : {true, false}) {
        const auto hotkey = Hotkey::parse_for(text, mac);
        if (!hotkey) {
            fuzz::check(!hotkey.error().empty(), "a refusal has a message");
            continue;
        }
        const auto canonical = hotkey->to_string();
        const auto again = Hotkey::parse_for(canonical, mac);
        fuzz::check(again.has_value(), "the canonical text parses");
        fuzz::check(*again == *hotkey, "the canonical text parses to the same hotkey");
        const auto label = Hotkey::parse_for(hotkey->label(), mac);
        fuzz::check(label && *label == *hotkey, "the label parses to the same hotkey");
        (void)hotkey->mac_glyphs();
        if (const auto key = hotkey->mac_key()) {
            const auto back = Hotkey::from_mac_key(key->key_code, key->carbon_modifiers);
            fuzz::check(back.has_value(), "a macOS key maps back");
        }
    }
    return 0;
}
