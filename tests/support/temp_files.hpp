// Scratch folders, whole-file reads and writes, and environment variables set for one test,
// for the tests that work on real files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pallwick::testing {

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempDir {
  public:
    // `prefix` starts the folder's name, so a leftover folder says which test made it.
    explicit TempDir(std::string_view prefix = "pallwick");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, std::string_view bytes);

// Under SHARE (an XDG data folder): the desktop entry "crimson.desktop" (Name=Crimson) whose
// icon, "pallwick-crimson", is a red square in an icon theme of its own.
void write_crimson_entry(const std::filesystem::path& share);

// Sets or unsets variables for one test and puts the old values back.
class EnvGuard {
  public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::string& name, std::optional<std::string> value);

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace pallwick::testing
