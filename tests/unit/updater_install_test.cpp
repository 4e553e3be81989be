// Installing releases into scratch folders: a bundle with a test program in
// Pallwick.app/Contents/MacOS/ plays the running program, the release comes from a fake curl,
// and the build's ditto, plutil and open stand-ins do their real work.
#include "app/client/ipc.hpp"
#include "app/client/process.hpp"
#include "app/update/updater.hpp"
#include "generated/test_settings.hpp"
#include "tests/support/run_captured.hpp"
#include "tests/support/temp_files.hpp"
#include "tests/support/update/signed_bundle.hpp"
#include "tests/support/update/zip_writer.hpp"

#include <array>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <openssl/evp.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace updater = pallwick::mac::updater;
namespace ipc = pallwick::mac::ipc;
namespace process = pallwick::process;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pallwick::testing::built;
using pallwick::testing::EnvGuard;
using pallwick::testing::read_file;
using pallwick::testing::run_captured;
using pallwick::testing::TempDir;
using pallwick::testing::tree_entries;
using pallwick::testing::write_file;
using pallwick::testing::write_zip;
using pallwick::testing::ZipEntry;
using Kind = ZipEntry::Kind;

namespace {

const fs::path build_dir = PALLWICK_BUILD_DIR;
// The two programs differ so that the text of the installed file tells which version is in place.
const std::string old_program = "#!/bin/sh\necho old\n";
const std::string new_program = "#!/bin/sh\necho new\n";

// Gives two lower-case hex digits per byte, 64 characters for SHA-256. EVP_Digest sets `size` to
// the bytes it wrote, and the loop stops there because the buffer has room for the longest digest.
std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < size; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

void write_program(const fs::path& path, const std::string& text) {
    write_file(path, text);
    // Sets the whole mode, so the result doesn't depend on the umask; the tests compare the
    // installed program's mode with 0755.
    fs::permissions(path, fs::perms(0755));
}

// FOLDER/NAME.app with an Info.plist, one program and a link, as a release has them.
fs::path write_bundle(const fs::path& folder, const std::string& version,
                      const std::string& program, const std::string& name = "Pallwick") {
    const auto bundle = folder / (name + ".app");
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::create_directories(bundle / "Contents" / "Resources");
    write_file(bundle / "Contents" / "Info.plist",
               fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                           "<dict><key>CFBundleExecutable</key><string>pallwick</string>"
                           "<key>CFBundleShortVersionString</key><string>{}</string></dict>"
                           "</plist>\n",
                           version));
    write_program(bundle / "Contents" / "MacOS" / "pallwick", program);
    // The target is relative, so the link still leads to the program after the bundle is unpacked,
    // copied or renamed. Tests read it back to see that links survive an install as links.
    fs::create_symlink("../MacOS/pallwick", bundle / "Contents" / "Resources" / "program");
    return bundle;
}

// Every entry under `root` with its kind, mode and bytes or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // symlink_status looks at the path itself, so a root that is a dangling link isn't taken for a
    // missing one. A missing root gives an empty map.
    if (!fs::exists(fs::symlink_status(root))) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // lstat describes a link rather than its target, and the iterator doesn't enter linked
        // folders by default, so a link is recorded as a link and nothing beyond it is listed.
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        // The mode holds the kind of entry too: a regular file with mode 0755 starts with "100755
        // ". A file that turned into a link or changed its permissions therefore compares as
        // different.
        std::string what = fmt::format("{:o} ", info.st_mode);
        if (S_ISLNK(info.st_mode))
            what += fs::read_symlink(it->path()).string();
        else if (S_ISREG(info.st_mode))
            what += read_file(it->path());
        tree[fs::relative(it->path(), root).string()] = what;
    }
    return tree;
}

// Waits, by asking every 50 ms for up to 10 s, for a window manager to answer on the socket.
bool answers_ping() {
    for (int i = 0; i < 200; ++i) {
        // A request that fails means that nobody listens yet, so it counts as one more try and not
        // as an error.
        if (const auto reply = ipc::request("ping"); reply && reply->ok) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A lock taken by another process and held until dropped: a flock on a file or a folder.
class HeldElsewhere {
  public:
    explicit HeldElsewhere(const fs::path& path) {
        // `ready` carries one byte from the child, 'y' once it has the lock. Nothing is written to
        // `release`: closing the parent's end is the signal to let go.
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        // A folder can't be opened with O_CREAT, so it gets flags of its own. A path that doesn't
        // exist counts as a file and is created, but its parent folder must be there.
        const int flags = fs::is_directory(path) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_CREAT;
        pid_ = ::fork();
        // The child gives up its copy of release[1]; while it held one, its read of release[0]
        // would never see end of file and it would never exit.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // The child opens the path itself, because a flock belongs to the open file. No other
            // process shares this one, so the lock goes when the child exits.
            const int fd = ::open(path.c_str(), flags, 0600);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            static_cast<void>(::write(ready[1], &ok, 1));
            char done = 0;
            // Blocks until the parent closes release[1], which the destructor does. The lock is
            // held for exactly that long.
            static_cast<void>(::read(release[0], &done, 1));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        // Stays 0 if the child dies before it writes: the parent has closed its own ready[1], so
        // the read ends without a byte, and that is treated like 'n'.
        char ok = 0;
        static_cast<void>(::read(ready[0], &ok, 1));
        ::close(ready[0]);
        if (ok != 'y') {
            // An object whose constructor throws gets no destructor call, so it is made by hand
            // here to close the pipe and reap the child.
            this->~HeldElsewhere();
            throw std::runtime_error("the other process couldn't lock " + path.string());
        }
    }
    // The close must come before waitpid: the child exits on end of file, and waiting first would
    // block for good.
    ~HeldElsewhere() {
        ::close(release_);
        ::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// Sets or clears the immutable flag, which keeps even root from removing a file; false where
// the file system has no such flag.
bool set_immutable(const fs::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first so that just the one bit changes. If that read fails,
    // `done` keeps the second ioctl from writing flags that were never read.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

class Install : public ::testing::Test {
  public:
    Install() {
        env_.set("PALLWICK_DATA", data().string());
        fs::create_directories(root() / "outside");
        write_file(root() / "outside" / "keep", "keep");
        bundle_ = write_bundle(apps(), "0.3.1", old_program);
        fs::create_directories(bin());
        // The shell loop leaves the last argument in u, which has to be the URL. One that ends in
        // macos.json gets manifest.json and any other gets release.zip. Each run adds a line to
        // curl-runs, so a missing file shows that nothing was fetched.
        fake("curl", fmt::format("echo run >> {0}/curl-runs\n"
                                 "for a; do u=$a; done\n"
                                 "case $u in *macos.json) exec cat {0}/manifest.json;; esac\n"
                                 "exec cat {0}/release.zip",
                                 bin().string()));
        // Stand-ins for the signature checks: a bundle is refused when it says it is unsigned
        // or any file in it was tampered with.
        fake("codesign",
             "for a; do p=$a; done\n"
             "if [ -e \"$p/Contents/Resources/unsigned\" ] || grep -rqs tampered \"$p\"; "
             "then echo \"$p: code object is not signed at all\" >&2; exit 1; fi");
        fake("spctl", "for a; do p=$a; done\necho \"$p: accepted\"\n"
                      "echo 'source=Notarized Developer ID'");
        // Logs its arguments as one line in open-runs and then becomes the build's own open, so a
        // test can check both the call and the program it started.
        fake("open", fmt::format("printf '%s\\n' \"$*\" >> {}/open-runs\nexec {} \"$@\"",
                                 bin().string(), built("tools/open").string()));
        // Wrapped in a script so that a test can put another ditto at the same path without
        // touching host.programs.
        fake("ditto", fmt::format("exec {} \"$@\"", built("tools/ditto").string()));
        // The order matters, since the entries are picked by index below. The vector is a member
        // and isn't changed again, so these strings last as long as `host`.
        names_ = {bin() / "open",  bin() / "curl",        bin() / "codesign",
                  bin() / "spctl", built("tools/plutil"), bin() / "ditto"};
        host.programs = {.open = names_[0].native(),
                         .curl = names_[1].native(),
                         .codesign = names_[2].native(),
                         .spctl = names_[3].native(),
                         .plutil = names_[4].native(),
                         .ditto = names_[5].native()};
        // Reads running_ at the time of the call, so a test can move the running program after the
        // fixture is built.
        host.running_program = [this] { return running_; };
        running_ = bundle_ / "Contents" / "MacOS" / "pallwick";
    }

    const fs::path& root() const { return dir_.path(); }
    fs::path data() const { return root() / "data"; }
    fs::path apps() const { return root() / "Applications"; }
    fs::path bin() const { return root() / "bin"; }
    // For ".incoming" this is Applications/.Pallwick.app.incoming, beside the bundle. Being in the
    // same folder, it can be swapped with the bundle by a rename.
    fs::path sibling(std::string_view suffix) const {
        return updater::sibling_path(apps(), "Pallwick.app", suffix);
    }
    void fake(const std::string& name, const std::string& script) {
        write_program(bin() / name, "#!/bin/sh\n" + script + "\n");
    }

    // A release zip of a bundle made by `edit` from a fresh one, and its manifest.
    updater::Manifest release(const std::string& version = "0.3.2",
                              const std::function<void(const fs::path&)>& edit = {},
                              const std::string& name = "Pallwick") {
        const auto folder = root() / "release";
        // Without this, files that an earlier call's `edit` added would end up in the next
        // release.
        fs::remove_all(folder);
        const auto made = write_bundle(folder, version, new_program, name);
        // Runs before the zip is written, so the change is covered by the manifest's digest and
        // gets past the SHA-256 check to the later ones.
        if (edit) edit(made);
        write_zip(bin() / "release.zip", tree_entries(made, ""));
        return manifest_for(version);
    }
    // Hashes the release.zip that is in place now, so it has to be called after the zip is
    // written. The version is taken as given and not compared with the bundle's.
    updater::Manifest manifest_for(const std::string& version) {
        updater::Manifest manifest;
        manifest.version = version;
        manifest.url = "https://updates.example/Pallwick.zip";
        manifest.sha256 = sha256_hex(read_file(bin() / "release.zip"));
        return manifest;
    }

    // The installed tree and the outside folder, which a refused install leaves as they were.
    std::map<std::string, std::string> world() const {
        auto tree = snapshot(apps());
        // The prefix keeps these keys apart from those of Applications. The data folder isn't part
        // of the result, so tests check the work folder separately.
        for (auto& [path, what] : snapshot(root() / "outside"))
            tree["outside/" + path] = what;
        return tree;
    }

    // Declared first, so it exists before the constructor body uses root() and is destroyed after
    // the other members.
    TempDir dir_{"install"};
    EnvGuard env_;
    fs::path bundle_;
    fs::path running_;
    std::vector<fs::path> names_;
    updater::Host host;
};

TEST_F(Install, ReplacesTheBundleAndLeavesNoSiblingOrWorkFolder) {
    const auto manifest = release();
    // `true` is an install from outside the window manager; the test of the window manager's own
    // install passes false.
    const auto installed = updater::install_as(manifest, true, host);
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(read_file(bundle_ / "Contents/MacOS/pallwick"), new_program);
    EXPECT_EQ(fs::status(bundle_ / "Contents/MacOS/pallwick").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::read_symlink(bundle_ / "Contents/Resources/program"), "../MacOS/pallwick");
    // A dangling link would pass a plain exists() as absent, so the paths themselves are looked
    // at.
    for (const auto& left : {sibling(".incoming"), sibling(".replaced"), data() / "update"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << left;
    EXPECT_FALSE(fs::exists(bin() / "open-runs")) << "no window manager ran, nothing is opened";
}

TEST_F(Install, RefusesBadReleasesAndLeavesTheInstalledTreeAsItWas) {
    const auto outside = (root() / "outside").string();
    struct Case {
        std::string name;
        std::function<updater::Manifest(Install&)> make;
        std::string error; // the start of the text
    };
    // Writes the entries as given, which allows names and links that no real folder could produce.
    // They are captured by value because the returned function outlives the parameter.
    const auto zip = [](std::vector<ZipEntry> entries) {
        return [entries](Install& t) {
            write_zip(t.bin() / "release.zip", entries);
            return t.manifest_for("0.3.2");
        };
    };
    // The three zips with hostile entries aim at the outside folder by different ways. From
    // data/update/unpacked, "../../../" climbs through update and data to the test's root, so that
    // entry would land in outside/escaped. The linked one first makes Pallwick.app a link to
    // outside and then writes through it. world() would show the new file in each case.
    const Case cases[] = {
        {"wrong digest",
         [](Install& t) {
             auto m = t.release();
             m.sha256 = std::string(64, 'b');
             return m;
         },
         "the download's SHA-256 is "},
        {"digest with spaces",
         [](Install& t) {
             auto m = t.release();
             // The digest itself is right and just has a space before it, so the comparison has to
             // be exact.
             m.sha256 = " " + m.sha256;
             return m;
         },
         "the download's SHA-256 is "},
        {"not newer", [](Install& t) { return t.release("0.3.1"); },
         "0.3.1 isn't newer than the running 0.3.1"},
        {"no Pallwick.app", [](Install& t) { return t.release("0.3.2", {}, "Other"); },
         "the update doesn't contain Pallwick.app"},
        {"unsigned",
         [](Install& t) {
             return t.release("0.3.2", [](const fs::path& b) {
                 write_file(b / "Contents/Resources/unsigned", "");
             });
         },
         ""},
        {"other version",
         [](Install& t) {
             // Both versions are newer than 0.3.1, so the "not newer" check passes and the
             // mismatch between bundle and manifest is what gets refused.
             auto m = t.release("0.3.3");
             m.version = "0.3.2";
             return m;
         },
         "the update says it is 0.3.3, but the manifest offers 0.3.2"},
        {"entry with ..",
         zip({{"Pallwick.app/", Kind::folder, ""}, {"../../../outside/escaped", Kind::file, "x"}}),
         "couldn't unpack the update: "},
        {"absolute entry", zip({{outside + "/escaped", Kind::file, "x"}}),
         "couldn't unpack the update: "},
        {"entry through a link",
         zip({{"Pallwick.app", Kind::link, outside}, {"Pallwick.app/escaped", Kind::file, "x"}}),
         "couldn't unpack the update: "},
        {"truncated zip",
         [](Install& t) {
             t.release();
             const auto bytes = read_file(t.bin() / "release.zip");
             write_file(t.bin() / "release.zip", bytes.substr(0, bytes.size() / 2));
             // The digest is taken after the cut, so the half file passes the SHA-256 check and
             // fails at unpacking.
             return t.manifest_for("0.3.2");
         },
         "couldn't unpack the update: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manifest = c.make(*this);
        // Taken anew for each case, since all of them share one fixture and each needs the tree
        // that the one before left intact.
        const auto before = world();
        const auto installed = updater::install_as(manifest, true, host);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
        // This case has an empty expected start, which matches any text, so the part that counts
        // is looked for here.
        if (c.name == "unsigned") {
            EXPECT_NE(installed.error().find("signature was refused"), std::string::npos)
                << installed.error();
        }
        EXPECT_EQ(world(), before);
        EXPECT_FALSE(fs::exists(data() / "update"));
    }
}

TEST_F(Install, AStaleWorkFolderGoesWithoutFollowingItsLinks) {
    fs::create_directories(data() / "update" / "unpacked");
    // The stale links sit where the install unpacks and downloads. If they were followed, clearing
    // the folder could empty outside, and the download could overwrite `keep`.
    fs::create_symlink(root() / "outside", data() / "update" / "unpacked" / "Pallwick.app");
    fs::create_symlink(root() / "outside" / "keep", data() / "update" / "update.zip");
    const auto installed = updater::install_as(release(), true, host);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(root() / "outside" / "keep"), "keep");
}

TEST_F(Install, RefusesWhereTheProgramCantBeUpdatedBeforeLockOrNetwork) {
    struct Case {
        fs::path program;
        std::string error; // a part of the text
        bool writable = true;
    };
    // The cases are a build tree, a translocated copy, a program outside any bundle, a copy that
    // an earlier install set aside, and the normal place without write access.
    const Case cases[] = {
        {root() / "target/debug/Pallwick.app/Contents/MacOS/pallwick",
         "is a development build in a build tool's \"target\" output folder"},
        {root() / "AppTranslocation/X/Pallwick.app/Contents/MacOS/pallwick",
         "macOS is running Pallwick from a temporary read-only copy"},
        {bin() / "curl", "isn't inside Pallwick.app, so there's nothing to update in place"},
        {root() / "Applications/.Pallwick.app.replaced/Contents/MacOS/pallwick",
         "isn't inside Pallwick.app"},
        {running_, "can't be written to; move Pallwick to Applications", false},
    };
    const auto manifest = release();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        // The fake curl and the installed program exist already and must keep their contents; only
        // the made-up locations are filled in.
        if (!fs::exists(c.program)) {
            fs::create_directories(c.program.parent_path());
            write_program(c.program, old_program);
        }
        running_ = c.program;
        // Returns 0 or an errno value. The refusal is injected because real permission bits
        // wouldn't stop a test that runs as root. `c` is captured by reference, which holds
        // because the function is replaced in the next round.
        host.access = [&](const fs::path&, int) { return c.writable ? 0 : EACCES; };
        const auto installed = updater::install_as(manifest, true, host);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
        // A missing lock file and a missing curl log show that the refusal came before either
        // step.
        EXPECT_FALSE(fs::exists(data() / "update.lock"));
        EXPECT_FALSE(fs::exists(bin() / "curl-runs"));
    }
}

TEST_F(Install, RollsBackWhenTheNewBundleCantBePutInPlace) {
    // Makes a rename that returns 0 or an errno value and fails with EIO for chosen moves onto the
    // bundle's path: the one from .incoming, or with rollback_fails also the one that brings
    // .replaced back. Other moves are real, so the old bundle does get set aside first.
    const auto failing = [this](bool rollback_fails) {
        return [this, rollback_fails](const fs::path& from, const fs::path& to) {
            if (to == bundle_ && (from == sibling(".incoming") || rollback_fails)) return EIO;
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        };
    };
    const auto manifest = release();
    const auto before = world();

    // The old bundle goes to .replaced, the move from .incoming fails, and the move back succeeds,
    // so the tree must match `before` exactly.
    host.rename = failing(false);
    auto installed = updater::install_as(manifest, true, host);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "couldn't put the update in place (Input/output error); the version you had is back");
    EXPECT_EQ(world(), before);

    // Now the move back fails as well. The old version stays at .replaced, the one place where it
    // still exists, so the install must keep it and name its path, while .incoming is cleared.
    host.rename = failing(true);
    installed = updater::install_as(manifest, true, host);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              fmt::format("couldn't put the update in place (Input/output error) or put the old "
                          "version back (Input/output error); it is at {}",
                          sibling(".replaced").string()));
    EXPECT_EQ(read_file(sibling(".replaced") / "Contents/MacOS/pallwick"), old_program);
    EXPECT_FALSE(fs::exists(sibling(".incoming")));
}

// The replaced copy's removal is the install's last step, and its result is the install's.
TEST_F(Install, AReplacedCopyThatCannotBeRemovedFailsTheInstall) {
    const auto manifest = release();
    const auto pinned = fs::path("Contents/Resources/pinned");
    write_file(bundle_ / pinned, "pinned");
    // The flag stops the file from being unlinked but not the bundle above it from being renamed,
    // so the swap succeeds and the removal at the end fails. Setting it needs a privilege, so
    // without that the test is skipped too.
    if (!set_immutable(bundle_ / pinned, true))
        GTEST_SKIP() << "the file system keeps no immutable flag";
    const auto installed = updater::install_as(manifest, true, host);
    // Cleared before any assertion can end the test, or the scratch folder couldn't be removed.
    // The file is in .replaced if the swap took place and still in the bundle if it didn't;
    // set_immutable gives false for a path it can't open, which leads to the second try.
    const bool released = set_immutable(sibling(".replaced") / pinned, false) ||
                          set_immutable(bundle_ / pinned, false);
    ASSERT_TRUE(released);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), fmt::format("couldn't remove {}: Operation not permitted",
                                             sibling(".replaced").string()));
    // The error concerns the leftover copy; the new version is in place all the same.
    EXPECT_EQ(read_file(bundle_ / "Contents/MacOS/pallwick"), new_program);
    EXPECT_FALSE(fs::exists(data() / "update"));
}

TEST_F(Install, CopiesAcrossFileSystemsAndChecksTheCopyAgain) {
    // The data folder on tmpfs, the bundle on disk: the first rename meets a real EXDEV.
    EnvGuard shm;
    // Has to be set before the TempDir below is made.
    shm.set("TMPDIR", "/dev/shm");
    const TempDir data_on_tmpfs("install-data");
    env_.set("PALLWICK_DATA", data_on_tmpfs.path().string());
    auto installed = updater::install_as(release(), true, host);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(bundle_ / "Contents/MacOS/pallwick"), new_program);
    EXPECT_EQ(fs::status(bundle_ / "Contents/MacOS/pallwick").permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::is_symlink(bundle_ / "Contents/Resources/program"));

    // A copy that differs from what was checked is refused, and the installed bundle stays.
    fake("ditto", fmt::format("{} \"$@\" || exit 1\n"
                              "[ $# -eq 2 ] && echo tampered >> \"$2/Contents/MacOS/pallwick\"\n"
                              "exit 0",
                              built("tools/ditto").string()));
    // The fake codesign refuses a bundle with "tampered" in any file. ditto now adds that word
    // when it has exactly two arguments, a plain copy from one path to another, so the unpacked
    // bundle passes its check and the copy beside the installed bundle fails the second one.
    const auto manifest = release("0.3.3");
    const auto before = world();
    installed = updater::install_as(manifest, true, host);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("signature was refused"), std::string::npos)
        << installed.error();
    EXPECT_EQ(world(), before);

    // Cross-device where both share a file system: EXDEV injected.
    env_.set("PALLWICK_DATA", data().string());
    fake("ditto", fmt::format("exec {} \"$@\"", built("tools/ditto").string()));
    // Only moves to .incoming report EXDEV, which forces the copy; the swap that follows uses real
    // renames.
    host.rename = [this](const fs::path& from, const fs::path& to) {
        if (to == sibling(".incoming")) return EXDEV;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    installed = updater::install_as(release("0.3.3"), true, host);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(fs::read_symlink(bundle_ / "Contents/Resources/program"), "../MacOS/pallwick");
}

TEST_F(Install, OneInstallAtATimeForADataFolderAndForABundle) {
    const auto manifest = release();
    const auto before = world();
    // The updater hasn't run yet, and HeldElsewhere creates the lock file but not its folder.
    fs::create_directories(data());
    {
        const HeldElsewhere other(data() / "update.lock");
        const auto installed = updater::install_as(manifest, true, host);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), "another update is being installed right now");
    }
    {
        // Another process installing into the same folder from another data folder.
        const HeldElsewhere other(apps());
        // The data folder's own lock is free by now, so this refusal comes from the lock on the
        // Applications folder.
        const auto installed = updater::install_as(manifest, true, host);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), "another update is being installed right now");
        EXPECT_FALSE(fs::exists(data() / "update"));
    }
    EXPECT_EQ(world(), before);
    // With both locks dropped the same manifest installs. The update.lock file may still exist: it
    // is the flock that counts, not the file.
    EXPECT_TRUE(updater::install_as(manifest, true, host));
}

TEST_F(Install, InstallsASignedReleaseAndRefusesASpoiledOne) {
    // The build's own signature checks, with releases sealed by the test keys.
    host.programs.codesign = pallwick::mac::system::programs().codesign;
    host.programs.spctl = pallwick::mac::system::programs().spctl;
    const auto signed_release = [this](const std::function<void(const fs::path&)>& spoil) {
        const auto folder = root() / "signed";
        // Starts from a fresh bundle each time, so one spoiler's change can't carry over to the
        // next.
        fs::remove_all(folder);
        const auto made = pallwick::testing::make_signed_bundle(folder);
        if (spoil) spoil(made);
        fs::remove(bin() / "release.zip");
        pallwick::testing::zip_bundle(made, bin() / "release.zip");
        // The manifest has to offer the version that the signed bundle states, or the install
        // would be refused for that instead of the signature.
        return manifest_for("0.3.2");
    };
    // Each breaks one thing: a program changed after sealing, a new seal without notarization, and
    // a bundle signed and notarized under another team, so that the team alone is wrong.
    const std::function<void(const fs::path&)> spoilers[] = {
        [](const fs::path& b) { write_file(b / "Contents/MacOS/pallwick", "changed"); },
        [](const fs::path& b) { pallwick::testing::sign_item(b); }, // sealed, not notarised
        [](const fs::path& b) {
            pallwick::testing::sign_item(b, pallwick::testing::maker_key(), "OTHERTEAM1");
            pallwick::testing::notarize_item(b);
        },
    };
    const auto before = world();
    for (const auto& spoil : spoilers) {
        const auto installed = updater::install_as(signed_release(spoil), true, host);
        EXPECT_FALSE(installed);
        EXPECT_EQ(world(), before);
    }
    // {} becomes an empty std::function, which signed_release skips, so the bundle stays as it was
    // sealed.
    const auto installed = updater::install_as(signed_release({}), true, host);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(updater::verify_bundle(host.programs, bundle_));
}

TEST_F(Install, UpdateNowSaysWhatItFoundAndDid) {
    // Returns the exit code, standard output and standard error together, so one comparison also
    // proves that nothing unexpected was printed on either stream.
    const auto run = [this] {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int code = updater::update_now(host);
        const auto out = ::testing::internal::GetCapturedStdout();
        return std::tuple{code, out, ::testing::internal::GetCapturedStderr()};
    };
    // Writes the file that the fake curl serves for the manifest's URL, so the next run() sees
    // this offer.
    const auto offer = [this](const updater::Manifest& m) {
        write_file(bin() / "manifest.json",
                   fmt::format(R"({{"version":"{}","url":"{}","sha256":"{}"}})", m.version, m.url,
                               m.sha256));
    };
    const auto checking = fmt::format("pallwick 0.3.1; checking {}\n", updater::manifest_url());

    offer(manifest_for("0.3.1"));
    EXPECT_EQ(run(), std::tuple(0, checking + "up to date\n", std::string()));

    auto manifest = release();
    // The failure comes after "installing" was printed, so standard output keeps that line, the
    // reason goes to standard error and the exit code is 1.
    manifest.sha256 = std::string(64, 'b');
    offer(manifest);
    auto [code, out, err] = run();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, checking + "installing 0.3.2\n");
    EXPECT_TRUE(err.starts_with("the download's SHA-256 is ")) << err;

    offer(release());
    EXPECT_EQ(run(), std::tuple(0,
                                checking + "installing 0.3.2\ninstalled 0.3.2; if pallwick was "
                                           "running, it has been restarted\n",
                                std::string()));
    EXPECT_EQ(read_file(bundle_ / "Contents/MacOS/pallwick"), new_program);

    // A build without release keys says only that it takes none, and fetches nothing.
    std::filesystem::remove(bin() / "curl-runs");
    host.release_keys = false;
    EXPECT_EQ(run(), std::tuple(1, std::string(), std::string(updater::no_release_keys) + "\n"));
    EXPECT_FALSE(fs::exists(bin() / "curl-runs"));
}

TEST(UpdateCommands, RunFromTheCommandLine) {
    const TempDir dir("commands");
    const auto good = pallwick::testing::make_signed_bundle(dir.path());
    const auto other = pallwick::testing::make_signed_bundle(dir.path(), {.name = "Other"});
    // Signed again under another team and then notarized, so the team is what `verify` has to
    // object to.
    pallwick::testing::sign_item(other, pallwick::testing::maker_key(), "OTHERTEAM1");
    pallwick::testing::notarize_item(other);
    const auto bare = dir.path() / "Bare.app";
    fs::create_directories(bare / "Contents" / "MacOS");
    write_program(bare / "Contents/MacOS/pallwick", old_program);

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err; // the start of standard error
    };
    const auto team = std::string(pallwick::mac::system::team_id);
    // notes.txt is never created: it is turned down for its kind, from the name alone. An empty
    // `err` matches any text, so for the good bundle the exit code and standard output carry the
    // check.
    const Case cases[] = {
        {{"verify", good.string()},
         0,
         fmt::format("{}: signed by Developer ID team {} and notarized\n", good.string(), team),
         ""},
        {{"verify", bare.string()}, 1, "", bare.string() + ": "},
        {{"verify", other.string()}, 1, "", other.string() + ": "},
        {{"verify", "notes.txt"},
         1,
         "",
         "notes.txt: only an application bundle (.app) or a disk image (.dmg) can be checked\n"},
        // No connection: the proxy curl is sent to refuses it.
        {{"update"},
         1,
         fmt::format("pallwick 0.3.1; checking {}\n", updater::manifest_url()),
         "couldn't fetch "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto run = run_captured(built("programs/pallwick"), c.args,
                                      {{"https_proxy", "http://127.0.0.1:9"},
                                       {"PALLWICK_DATA", (dir.path() / "data").string()}});
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
        // Leaves just the two refused bundles. The test of args[0] comes first because "update"
        // has no second argument to look at.
        if (c.code == 1 && c.args[0] == "verify" && c.args[1] != "notes.txt") {
            EXPECT_NE(run.err.find("signature was refused"), std::string::npos) << run.err;
        }
    }
}

// ---- restarting the window manager -------------------------------------------------------

class Restart : public Install {
  protected:
    // exec keeps the process id, so the script turns into the fake window manager instead of
    // staying as its parent.
    Restart() {
        // The new bundle's program is a fake window manager.
        program_ = fmt::format("#!/bin/sh\nexec {} \"$@\"\n",
                               (build_dir / "tests" / "fake_window_manager").string());
    }
    // Runs before Install's members are destroyed, so the scratch folder is still there for the
    // request. The result is ignored because in some tests nothing is listening any more.
    ~Restart() override {
        // The restarted window manager runs on its own; it ends on "quit".
        static_cast<void>(ipc::request("quit"));
    }
    // program_ is read when the bundle is made, so a test that wants another program must set it
    // before this call.
    updater::Manifest new_release() {
        return release("0.3.2", [this](const fs::path& b) {
            write_program(b / "Contents/MacOS/pallwick", program_);
        });
    }
    // Returns once the fake has answered a ping, so an install that follows finds it running. The
    // data folder is created here because the fixture only sets its path.
    process::Child start_window_manager(std::vector<std::string> args = {}) {
        process::Options quiet;
        quiet.in = process::Stream::null();
        fs::create_directories(data());
        auto child =
            process::spawn((build_dir / "tests" / "fake_window_manager").string(), args, quiet);
        if (!child) throw std::runtime_error(child.error());
        if (!answers_ping()) throw std::runtime_error("the fake window manager never answered");
        return std::move(*child);
    }
    std::string program_;
};

TEST_F(Restart, AnOutsideInstallQuitsTheWindowManagerAndWaitsForTheNewOneToAnswer) {
    const auto manifest = new_release();
    auto old = start_window_manager();
    const auto installed = updater::install_as(manifest, true, host);
    ASSERT_TRUE(installed) << installed.error();
    // A successful exit status shows that the old window manager left by itself and wasn't killed.
    EXPECT_TRUE(old.wait()->success());
    // The whole log is compared, so this also proves that open ran exactly once.
    EXPECT_EQ(read_file(bin() / "open-runs"), fmt::format("-n -g {}\n", bundle_.string()));
    EXPECT_TRUE(answers_ping());
    EXPECT_FALSE(fs::exists(sibling(".replaced")));
}

TEST_F(Restart, AWindowManagerThatOutlivesTheWaitIsReported) {
    // One try keeps the test short; the error text gives 3 s for it.
    host.lock_tries = 1;
    auto stubborn = start_window_manager({"--stubborn"});
    const auto installed = updater::install_as(new_release(), true, host);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "the update is installed, but pallwick couldn't be restarted (it was still running "
              "after 3 s); run `pallwick stop`, then start it");
    // Nothing is opened while the old window manager still runs, so there are never two at once.
    EXPECT_FALSE(fs::exists(bin() / "open-runs"));
    EXPECT_TRUE(fs::exists(sibling(".replaced"))) << "kept for the next install to remove";
    // The destructor's "quit" wouldn't end this one, so it is killed and reaped here.
    ASSERT_TRUE(stubborn.kill());
    ASSERT_TRUE(stubborn.wait());
}

TEST_F(Restart, ANewVersionThatNeverAnswersIsReported) {
    // The new bundle's program ends at once without ever listening.
    program_ = "#!/bin/sh\nexit 0\n";
    auto old = start_window_manager();
    // Bounds the wait for a reply that can't come; the limit appears in the message below.
    host.answer_limit = 1s;
    const auto installed = updater::install_as(new_release(), true, host);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("(the new version didn't answer within 1 s)"),
              std::string::npos)
        << installed.error();
    EXPECT_TRUE(old.wait()->success());
}

TEST_F(Restart, TheWindowManagersOwnInstallIsRelaunchedOnceItEnds) {
    const auto manifest = new_release();
    auto own = start_window_manager();
    // Makes the fake the process whose install this is. The relaunch script polls that id and
    // opens the bundle once the process is gone.
    host.pid = own.pid();
    const auto installed = updater::install_as(manifest, false, host);
    ASSERT_TRUE(installed) << installed.error();
    // Reaped, so that the script's kill -0 no longer finds it.
    EXPECT_TRUE(own.wait()->success());
    EXPECT_TRUE(answers_ping());
    EXPECT_EQ(read_file(bin() / "open-runs"), fmt::format("-n -g {}\n", bundle_.string()));
    // The script removes the replaced copy after open returns, so the new window manager may
    // answer before the copy is gone. Up to 200 waits of 50 ms allow 10 s for it.
    for (int i = 0; i < 200 && fs::exists(sibling(".replaced")); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(sibling(".replaced")));
}

// ---- the relaunch script -----------------------------------------------------------------

TEST(RelaunchScript, IsTheNineLinesAndRunsUnderDash) {
    EXPECT_EQ(updater::relaunch_script("/usr/bin/open").size(), 166u);
    // $1 is the process to wait for, $2 the bundle, $3 the replaced copy and $4 the number of
    // polls. kill -0 sends no signal and just tells whether the process exists. With $4 at 3 the
    // script sleeps three times and exits 1 when n reaches 4, before it opens or removes anything.
    // Ignoring HUP lets it outlive the session that started it.
    EXPECT_EQ(updater::relaunch_script("/usr/bin/open"), "trap '' HUP\n"
                                                         "n=0\n"
                                                         "while kill -0 \"$1\" 2>/dev/null; do\n"
                                                         "    n=$((n + 1))\n"
                                                         "    [ \"$n\" -gt \"$4\" ] && exit 1\n"
                                                         "    /bin/sleep 0.1\n"
                                                         "done\n"
                                                         "/usr/bin/open -n -g \"$2\"\n"
                                                         "/bin/rm -rf \"$3\"\n");

    const TempDir dir("relaunch");
    // The space means that the script has to quote this path, though it leaves /usr/bin/open bare.
    const auto open = dir.path() / "my open";
    write_program(open, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/opened\"\n");
    const auto replaced = dir.path() / ".Pallwick.app.replaced";
    const auto script = updater::relaunch_script(open.string());
    // Makes the replaced copy anew, since a finished run deletes it. After -c and the script, sh
    // takes the next argument as $0, so "pallwick-relaunch" fills that place and the process id
    // becomes $1.
    const auto relaunch = [&](pid_t pid, int polls) {
        fs::create_directories(replaced / "Contents");
        return run_captured("/usr/bin/dash",
                            {"-c", script, "pallwick-relaunch", std::to_string(pid),
                             "/Apps/Pallwick Beta.app", replaced.string(), std::to_string(polls)});
    };

    // A process that is gone: the bundle opens at once and the replaced copy goes.
    auto gone = process::spawn("/bin/true", {});
    ASSERT_TRUE(gone);
    const pid_t gone_pid = gone->pid();
    // Reaped before the script runs, because kill -0 still finds a process that has ended but
    // hasn't been waited for.
    ASSERT_TRUE(gone->wait());
    auto run = relaunch(gone_pid, 300);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(read_file(dir.path() / "opened"), "-n -g /Apps/Pallwick Beta.app\n");
    EXPECT_FALSE(fs::exists(replaced));

    // A process that never ends: exit 1 after the polls, nothing opened or removed.
    fs::remove(dir.path() / "opened");
    // The test's own process outlives the script, so the polls run out after about 0.3 s.
    run = relaunch(::getpid(), 3);
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "opened"));
    EXPECT_TRUE(fs::exists(replaced));
}

TEST(RemovePath, NeverFollowsALink) {
    const TempDir dir("remove");
    fs::create_directories(dir.path() / "kept");
    write_file(dir.path() / "kept" / "file", "x");
    fs::create_symlink(dir.path() / "kept", dir.path() / "link");
    fs::create_directories(dir.path() / "tree" / "sub");
    // A link inside a tree is the second way out: a recursive removal that followed it would
    // delete kept/file.
    fs::create_symlink(dir.path() / "kept", dir.path() / "tree" / "sub" / "link");

    EXPECT_TRUE(updater::remove_path(dir.path() / "link"));
    EXPECT_TRUE(updater::remove_path(dir.path() / "tree"));
    // A path that isn't there counts as removed, so a caller can clear leftovers without checking
    // for them first.
    EXPECT_TRUE(updater::remove_path(dir.path() / "missing"));
    EXPECT_EQ(read_file(dir.path() / "kept" / "file"), "x");
    // Looks at the link itself, since exists() on its own would follow it to the folder that is
    // still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
    EXPECT_FALSE(fs::exists(dir.path() / "tree"));
    EXPECT_EQ(updater::sibling_path("/Apps", "Pallwick.app", ".incoming"),
              "/Apps/.Pallwick.app.incoming");
}

} // namespace
