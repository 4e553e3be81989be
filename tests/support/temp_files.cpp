/*
 * Gives tests real files and variables that are undone by destructors: a folder from mkdtemp is
 * deleted, and changed variables return to their earlier values. The file helpers report no
 * failure.
 */
#include "tests/support/temp_files.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pallwick::testing {

namespace fs = std::filesystem;

namespace {

void put_env(const std::string& name, const std::optional<std::string>& value) {
    // No value removes the variable, while an empty string leaves it set but empty.
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

} // namespace

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's inside `pattern` itself, so the real name can be read from it only
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of this statement, so the bytes can be read back on
    // return. Existing contents are replaced; the parent folder must exist.
    std::ofstream(path, std::ios::binary) << bytes;
}

void write_crimson_entry(const fs::path& share) {
    fs::create_directories(share / "applications");
    fs::create_directories(share / "icons/hicolor/scalable/apps");
    write_file(share / "applications/crimson.desktop",
               "[Desktop Entry]\nType=Application\nName=Crimson\nExec=/bin/true\n"
               "Icon=pallwick-crimson\n");
    write_file(share / "icons/hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
               "[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    write_file(share / "icons/hicolor/scalable/apps/pallwick-crimson.svg",
               "<svg xmlns='http://www.w3.org/2000/svg' width='48' height='48'>"
               "<rect width='48' height='48' fill='#ff0000'/></svg>");
}

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_)
        put_env(name, value);
}

void EnvGuard::set(const std::string& name, std::optional<std::string> value) {
    // Only the first change saves the old value: with HOME=/a, setting /b and then /c still
    // restores /a.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    put_env(name, value);
}

} // namespace pallwick::testing
