// What the configuration edits share: opening the document, finding the tables an edit
// needs, and the final check that reads the edited text again.
#pragma once

#include "core/config.hpp"
#include "core/config_edit.hpp"
#include "core/toml_doc.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pallwick::config_edit::detail {

inline std::unexpected<Problems> fail(std::string message) {
    return std::unexpected(Problems{std::move(message)});
}

// The edit would not read back as it was meant.
inline std::unexpected<Problems> not_as_intended() {
    return fail("the edited configuration would not read back as intended; nothing was changed");
}

Result<toml_doc::Document> open(std::string_view text);
Result<config::Config> parse_config(std::string_view text);

// The table under `key`, created when absent; `message` when the key holds something else.
Result<toml_doc::Table> need_table(toml_doc::Table parent, std::string_view key, bool allow_inline,
                                   std::string_view message);
Result<toml_doc::ArrayOfTables> need_array(toml_doc::Table parent, std::string_view key,
                                           std::string_view message);

// When `edited` is no longer TOML the edit broke it, and its parser's message would name a
// line the user never wrote: the problems are then those of the user's own text, or a plain
// refusal when it has none.
std::optional<Problems> broken_by_edit(std::string_view original, std::string_view edited);
// `Config::parse` of an edited text, with an edit's own breakage told as above.
Result<config::Config> reread(std::string_view original, std::string_view edited);

// Prints the document and reads it back; `keeps_meaning` (when given) confirms that the
// result says what the edit meant, so that nothing else is changed by accident.
using MeaningCheck = std::function<bool(const config::Config&, std::string_view)>;
Result<std::string> finish(std::string_view original, const toml_doc::Document& doc,
                           const MeaningCheck& keeps_meaning = {});

// Counts as TOML integers; one too large for them is written as 0.
int64_t count_value(std::size_t count);

} // namespace pallwick::config_edit::detail
