// Text properties as clients write them: UTF8_STRING, STRING (Latin-1) and COMPOUND_TEXT,
// turned into UTF-8 for everything above platform/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pallwick::platform::x11 {

enum class TextEncoding { utf8, latin1, compound };

// The encoding a property's type names ("UTF8_STRING", "STRING", "COMPOUND_TEXT"); none for
// any other type.
std::optional<TextEncoding> text_encoding(std::string_view type_name);

// The text in UTF-8, cut at the first NUL (ICCCM separates list items with it); none when it
// cannot be converted or is still not valid UTF-8.
std::optional<std::string> decode_text(TextEncoding encoding, std::string_view bytes);

std::string latin1_to_utf8(std::string_view bytes);

} // namespace pallwick::platform::x11
