/*
 * Runs the system's codesign, spctl and plutil and turns what they report into success or an error
 * text. verify_signature picks the checks by extension. A bundle goes through verify_bundle: its
 * shape, its signature as a whole, the entries of Contents/MacOS one by one, then Gatekeeper's
 * verdict. A disk image gets one signature check and one verdict. The first failure ends the run
 * and its text goes back to the caller. bundle_version stands apart: it reads a value and verifies
 * nothing.
 */
#include "app/client/paths.hpp"
#include "app/update/updater.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <system_error>

namespace pallwick::mac::updater {
namespace {

namespace fs = std::filesystem;

// Compared with the whole line, so "source=Developer ID", signed but not notarized, doesn't match.
constexpr std::string_view notarized_line = "source=Notarized Developer ID";

// For messages only: the tools get path.string() unchanged, since a repaired name could point to
// another file.
std::string shown(const fs::path& path) {
    return unicode::replace_invalid(path.string());
}

// Written out as ASCII ranges, so the locale has no say. Quotes, spaces, backslashes and
// underscores are refused.
bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

} // namespace

// All the clauses must hold together: a chain that ends at Apple, the team in the leaf
// certificate's OU, and one marker extension each in the leaf and in the certificate that issued
// it (certificate 1).
std::string team_requirement(std::string_view team) {
    return fmt::format("anchor apple generic and certificate leaf[subject.OU] = \"{}\" and "
                       "certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
                       "leaf[field.1.2.840.113635.100.6.1.13] exists",
                       team);
}

// Puts bundle_id between quotes as it is, so the caller must have checked its characters, as
// verify_bundle does.
std::string application_requirement(std::string_view team, std::string_view bundle_id) {
    return fmt::format("{} and identifier \"{}\"", team_requirement(team), bundle_id);
}

std::expected<void, std::string> codesign_verify(const system::Programs& programs,
                                                 const fs::path& path, std::string_view requirement,
                                                 bool deep) {
    Tool tool{.program = std::string(programs.codesign), .args = {"--verify", "--strict"}};
    if (deep) tool.args.emplace_back("--deep");
    // The "=" after -R marks the rest as requirement text; without it codesign would take the
    // argument for a file's name.
    tool.args.push_back(fmt::format("-R={}", requirement));
    tool.args.push_back(path.string());
    const auto output = run_tool(tool);
    // Two kinds of failure: here the tool gave no result at all, below it ran and said no.
    if (!output) return std::unexpected(output.error());
    if (!output->status.success())
        return std::unexpected(
            fmt::format("{}'s signature was refused: {}", shown(path), tool_failure_text(*output)));
    return {};
}

std::expected<void, std::string> gatekeeper_assess(const system::Programs& programs,
                                                   const fs::path& path,
                                                   const std::vector<std::string>& assessment) {
    Tool tool{.program = std::string(programs.spctl), .args = {"--assess"}};
    tool.args.insert(tool.args.end(), assessment.begin(), assessment.end());
    // spctl names the source of its verdict only in verbose output, and the check below needs that
    // line.
    tool.args.emplace_back("-vv");
    tool.args.push_back(path.string());
    const auto output = run_tool(tool);
    if (!output) return std::unexpected(output.error());

    const auto lines = output_lines(*output);
    // The first "source=" line decides; any later one is not looked at.
    const auto source =
        std::ranges::find_if(lines, [](const auto& line) { return line.starts_with("source="); });
    // Both the line and the exit status must agree. No "source=" line at all counts as a refusal.
    if (source != lines.end() && *source == notarized_line && output->status.success()) return {};
    return std::unexpected(
        fmt::format("{}: Gatekeeper doesn't accept it as a notarized Developer ID program ({})",
                    shown(path), fmt::join(lines, "; ")));
}

std::expected<void, std::string> verify_bundle(const system::Programs& programs,
                                               const fs::path& bundle, std::string_view team,
                                               std::string_view bundle_id) {
    std::error_code error;
    // A missing path, a plain file and a failed lookup all end here, before a tool is started.
    if (!fs::is_directory(fs::symlink_status(bundle, error)) || error)
        return std::unexpected(fmt::format("{} isn't an application bundle", shown(bundle)));
    // The identifier goes into a requirement text: nothing there may end its quotes.
    if (bundle_id.empty() || !std::ranges::all_of(bundle_id, is_identifier_char))
        return std::unexpected(
            fmt::format("this build has no valid bundle identifier to check updates against ({})",
                        unicode::quoted(bundle_id)));
    if (auto signed_ok =
            codesign_verify(programs, bundle, application_requirement(team, bundle_id), true);
        !signed_ok)
        return signed_ok;

    const auto folder = bundle / "Contents" / "MacOS";
    const auto unreadable = [&](const std::error_code& code) {
        return std::unexpected(fmt::format("couldn't read {}: {}", shown(folder), code.message()));
    };
    fs::directory_iterator entries(folder, error);
    if (error) return unreadable(error);
    // Stays false for an empty folder, where the loop would otherwise pass with nothing checked.
    bool any = false;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return unreadable(error);
        any = true;
        const auto& entry = entries->path();
        std::error_code status_error;
        // symlink_status doesn't follow links, so a link or a sub-folder among the programs
        // refuses the whole bundle.
        if (!fs::is_regular_file(fs::symlink_status(entry, status_error)) || status_error)
            return std::unexpected(fmt::format("{} isn't a plain file", shown(entry)));
        // Only the team is required here: a helper program may carry an identifier other than the
        // bundle's.
        if (auto program_ok = codesign_verify(programs, entry, team_requirement(team), false);
            !program_ok)
            return program_ok;
    }
    // A failed increment turns the iterator into the end one, so the loop stops without reaching
    // its own check. Without this line a half-read folder would pass as complete.
    if (error) return unreadable(error);
    if (!any) return std::unexpected(fmt::format("{} has no programs", shown(folder)));
    return gatekeeper_assess(programs, bundle, {"--type", "execute"});
}

std::expected<std::string, std::string> bundle_version(const system::Programs& programs,
                                                       const fs::path& bundle) {
    const auto plist = bundle / "Contents" / "Info.plist";
    // "raw" asks for the bare value without plist markup, and "-o -" sends it to standard output
    // instead of a file.
    const auto output = run_tool(
        {.program = std::string(programs.plutil),
         .args = {"-extract", "CFBundleShortVersionString", "raw", "-o", "-", plist.string()}});
    if (!output) return std::unexpected(output.error());
    const auto text = unicode::replace_invalid(output->out);
    const auto version = unicode::trim(text);
    // An empty value is a failure even when plutil succeeds, so a caller never gets an empty
    // version.
    if (!output->status.success() || version.empty())
        return std::unexpected(fmt::format("couldn't read the version from {}: {}", shown(plist),
                                           tool_failure_text(*output)));
    return std::string(version);
}

std::expected<void, std::string> verify_signature(const system::Programs& programs,
                                                  const fs::path& path) {
    // "Name.app/", as a shell completes a folder, names the bundle too.
    const auto named = path.has_filename() ? path : path.parent_path();
    // Lower case lets "Name.APP" count as a bundle too.
    const auto extension = unicode::ascii_lower(named.extension().string());
    if (extension == ".app") return verify_bundle(programs, path);
    if (extension == ".dmg") {
        if (auto signed_ok = codesign_verify(programs, path, team_requirement(), false); !signed_ok)
            return signed_ok;
        // An image is opened, not executed, so it is assessed under that type, and the context
        // makes its own signature the one judged.
        return gatekeeper_assess(programs, path,
                                 {"--type", "open", "--context", "context:primary-signature"});
    }
    return std::unexpected(
        "only an application bundle (.app) or a disk image (.dmg) can be checked");
}

} // namespace pallwick::mac::updater
