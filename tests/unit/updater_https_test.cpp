// Downloads through the real curl from a local HTTPS server that the test starts, with a
// certificate authority and a certificate for the build's update host made here.
#include "app/client/paths.hpp"
#include "app/client/process.hpp"
#include "app/update/updater.hpp"
#include "tests/support/temp_files.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace updater = pallwick::mac::updater;
namespace process = pallwick::process;
namespace fs = std::filesystem;
using pallwick::mac::paths::UniqueFd;
using pallwick::testing::EnvGuard;
using pallwick::testing::TempDir;
using pallwick::testing::write_file;

namespace {

// Checks updater::fetch against `openssl s_server`, which answers from files that hold whole HTTP
// responses. The suite's set-up makes a test authority, a certificate and the response files, then
// starts the server and reads its port, and the test needs all of these. programs() writes a
// wrapper that runs the real curl and sends its connections to that port, so the URLs keep the
// real host name and the certificate is checked against it. The folder, the server and the port
// are static and shared by the suite; tear-down ends the server before it drops the folder the
// server works in.
const std::string host(pallwick::mac::system::update_host);

// Runs a shell script to its end; true on exit 0.
bool run_script(const std::string& script) {
    process::Options quiet;
    quiet.in = process::Stream::null();
    quiet.out = process::Stream::null();
    quiet.err = process::Stream::null();
    // With -e the shell stops at the first command that fails, so a later openssl call can't hide
    // an earlier failure.
    auto child = process::spawn("/bin/sh", {"-ec", script}, quiet);
    // 1 << 8 is how a wait status encodes exit code 1, so a wait() that fails counts as a failed
    // script.
    return child && child->wait().value_or(process::Status(1 << 8)).success();
}

// "HTTP/1.0 200 OK" with `body`, no length announced: the body runs to the closed connection.
std::string response(std::string_view status, std::string_view headers, std::string_view body) {
    // With empty `headers` the two line ends meet and close the header block. Headers that are
    // passed must each end in \r\n, as the redirect's Location does.
    return fmt::format("HTTP/1.0 {}\r\n{}\r\n{}", status, headers, body);
}

class HttpsServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>("https");
        const auto d = dir_->path().string();
        // The server's certificate carries the update host as its subjectAltName, the name a TLS
        // client compares with the host in the URL. It is signed by ca.pem, so a client accepts it
        // once it is given that authority.
        ASSERT_TRUE(run_script(fmt::format(
            "cd {0}; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
            "ca.key -out ca.pem -days 2 -subj /CN=TestCA; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key "
            "-out srv.csr -subj /CN={1}; "
            "printf 'subjectAltName=DNS:{1}\\n' > ext; "
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out "
            "srv.pem -days 2 -extfile ext",
            d, host)));
        // s_server -HTTP takes the URL's path as a file below its working folder and sends the
        // bytes as they are, so /update/exact is answered by update/exact, status line included.
        const auto files = dir_->path() / "update";
        fs::create_directories(files);
        // 65536 bytes is exactly the limit the test gives to fetch, and the next file is one byte
        // over it. With no length announced, the excess shows only as the bytes arrive.
        write_file(files / "exact", response("200 OK", "", std::string(65536, 'x')));
        write_file(files / "over", response("200 OK", "", std::string(65537, 'x')));
        write_file(files / "missing", response("404 Not Found", "", "gone"));
        write_file(files / "plain",
                   response("302 Found", "Location: http://" + host + "/update/exact\r\n", ""));

        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // This process holds write_end until the function returns, so a server that dies early
        // gives read_port no end of file; the time limit of its poll ends the wait instead.
        const UniqueFd read_end(out[0]), write_end(out[1]);
        process::Options options;
        options.in = process::Stream::null();
        options.out = process::Stream::from(write_end.get());
        options.err = process::Stream::null();
        // Port 0 lets the kernel pick a free port, which is why it has to be read back. exec puts
        // openssl in the shell's place, so the Child is the server itself and not a shell around
        // it.
        auto server = process::spawn(
            "/bin/sh",
            {"-c", fmt::format("cd {}; exec openssl s_server -HTTP -accept 0 -cert srv.pem -key "
                               "srv.key",
                               d)},
            options);
        ASSERT_TRUE(server) << server.error();
        server_ = std::make_unique<process::Child>(std::move(*server));
        port_ = read_port(read_end.get());
        ASSERT_NE(port_, 0) << "the server never said where it listens";
    }
    static void TearDownTestSuite() {
        server_.reset(); // killed and reaped
        dir_.reset();
    }

    // The port from the server's "ACCEPT [::]:PORT" line.
    static int read_port(int fd) {
        std::string text;
        // Reads on until the text holds ACCEPT and ends in a newline, so a line split over two
        // reads isn't parsed half-way. Each poll waits up to 20 s; a timeout, end of file or read
        // error returns 0, which the set-up reports as a failure.
        while (text.find("ACCEPT") == std::string::npos || !text.ends_with('\n')) {
            pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 20'000) != 1) return 0;
            char buffer[256];
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return 0;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        const auto line = text.substr(text.find("ACCEPT"));
        // The last colon is the one before the port, since the address has colons of its own:
        // "ACCEPT [::]:40123" gives 40123.
        return std::atoi(line.substr(line.rfind(':') + 1).c_str());
    }

    // The table's curl: the real one with the arguments it is given, then a route to the
    // local server and, when trusted, the test's certificate authority.
    pallwick::mac::system::Programs programs(bool trusted) {
        const auto wrapper = dir_->path() / (trusted ? "curl-trusted" : "curl-untrusted");
        // --connect-to changes where the connection goes and leaves the URL, the Host header and
        // the certificate's name check on the update host.
        write_file(wrapper,
                   fmt::format("#!/bin/sh\nexec /usr/bin/curl \"$@\" --connect-to "
                               "{}:443:127.0.0.1:{}{}\n",
                               host, port_,
                               trusted ? " --cacert " + (dir_->path() / "ca.pem").string() : ""));
        fs::permissions(wrapper, fs::perms::owner_all);
        // Kept in the fixture, so the path outlives this call.
        curl_ = wrapper.string();
        return {.open = "", .curl = curl_, .codesign = "", .spctl = "", .plutil = "", .ditto = ""};
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<process::Child> server_;
    static inline int port_ = 0;
    std::string curl_;
};

} // namespace

TEST_F(HttpsServer, FetchesWithinTheLimitsOverTrustedHttpsOnly) {
    const auto url = [](std::string_view name) {
        return fmt::format("https://{}/update/{}", host, name);
    };
    struct Case {
        std::string name;
        bool trusted;
        std::string result; // the body, or the start of the error
        bool ok;
    };
    // The number in brackets is curl's exit code: 22 for an HTTP error status, 1 for a protocol it
    // may not use, here the redirect to http, and 60 for a certificate it can't verify. The last
    // case differs from the first only in the missing --cacert.
    const Case cases[] = {
        {"exact", true, std::string(65536, 'x'), true},
        {"over", true, url("over") + " is larger than the 65536 bytes allowed", false},
        {"missing", true, "couldn't fetch " + url("missing") + ": (22) ", false},
        {"plain", true, "couldn't fetch " + url("plain") + ": (1) ", false},
        {"exact", false, "couldn't fetch " + url("exact") + ": (60) ", false},
    };
    EnvGuard env;
    // Settings the caller may have that would make the server trusted: they never reach curl.
    env.set("CURL_CA_BUNDLE", (dir_->path() / "ca.pem").string());
    env.set("SSL_CERT_FILE", (dir_->path() / "ca.pem").string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.trusted ? "" : " untrusted"));
        const auto body = updater::fetch(programs(c.trusted), url(c.name), 65536, 30);
        ASSERT_EQ(body.has_value(), c.ok) << (body ? "a body" : body.error());
        if (c.ok) {
            EXPECT_EQ(*body, c.result);
        } else {
            EXPECT_TRUE(body.error().starts_with(c.result)) << body.error();
        }
        // waitpid gives 0 when there are children but none has ended, the pid of one that ended
        // unreaped, and -1 when there are none. So 0 means that the server still runs and fetch
        // left no finished curl behind.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0) << "only the server is left running";
    }
}
