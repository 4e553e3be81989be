/*
 * Routes spdlog events to a daily log file and, when asked, to stderr, and records panics through
 * the same loggers. The emitting thread formats a line and puts it in a bounded queue; one writer
 * thread drains that queue into a DailyFile, which changes file with the UTC day and removes old
 * ones. init builds the sinks, the filter and the writer under the state's mutex, and attaches
 * them to loggers that already exist; logger takes the same mutex to make new ones. Closing the
 * queue is final, whether it comes from the Guard, the exit handler or the terminate handler.
 */
#include "app/client/logging.hpp"

#include "app/client/threads.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fmt/core.h>
#include <memory>
#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace pallwick::logging {
namespace {

using std::chrono::system_clock;

// Panics obey the filter like other events: a directive such as "pallwick_app=off" covers this
// target and silences them too.
constexpr std::string_view panic_target = "pallwick_app::logging";
// The literal Z is true only because line_formatter asks for UTC; '*' is the flag that LevelFlag
// fills, and the marks around it bound the coloured part.
constexpr std::string_view line_pattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v";

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<Level> level_from(std::string_view text) {
    return enum_from_name<Level>(lower(text));
}

bool is_module_path(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == ':' || c == '-';
    });
}

// "a::b" covers "a::b" and "a::b::c", not "a::bc".
bool covers(std::string_view path, std::string_view target) {
    if (!target.starts_with(path)) return false;
    return target.size() == path.size() || target.substr(path.size()).starts_with("::");
}

// Strips spaces and tabs at both ends. Text of nothing but blanks returns early, so the second
// search is certain to find a character.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Converts by number, so trace to error must keep the same values in both enums; off is the one
// level mapped by name.
spdlog::level::level_enum to_spdlog(Level level) {
    return static_cast<spdlog::level::level_enum>(level == Level::off ? spdlog::level::off
                                                                      : static_cast<int>(level));
}

Level from_spdlog(spdlog::level::level_enum level) {
    // spdlog's critical has no level of its own here and is shown as error.
    if (level >= spdlog::level::err) return level == spdlog::level::off ? Level::off : Level::error;
    return static_cast<Level>(level);
}

// The level column, upper case and right-aligned: "TRACE", " INFO", " WARN", "ERROR".
const std::string& level_column(Level level) {
    // Built once, on first use, with the level's number as the index, so Level must count up from
    // zero without gaps; at() throws for a value outside the table.
    static const auto columns = [] {
        std::array<std::string, EnumNames<Level>::names.size()> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            auto name = std::string(to_str(static_cast<Level>(i)));
            std::ranges::transform(name, name.begin(),
                                   [](unsigned char c) { return std::toupper(c); });
            out[i] = fmt::format("{:>5}", name);
        }
        return out;
    }();
    return columns.at(static_cast<std::size_t>(level));
}

class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto& column = level_column(from_spdlog(msg.level));
        dest.append(column.data(), column.data() + column.size());
    }
    // spdlog clones a formatter together with its custom flags, so a fresh object is enough as
    // long as LevelFlag holds no state.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag has to be added before the pattern is set, since the pattern is compiled at that
    // moment and '*' would not be known yet.
    formatter->add_flag<LevelFlag>('*').set_pattern(std::string(line_pattern));
    return formatter;
}

// Finished lines waiting for the writer thread. Full means drop: the emitter never waits.
class LineQueue {
  public:
    bool push(std::string line) {
        {
            const std::lock_guard lock(mutex_);
            // Refusing lines after close keeps the remaining work finite, so the writer can drain
            // the queue and end.
            if (closed_ || lines_.size() >= queue_capacity) return false;
            lines_.push_back(std::move(line));
        }
        ready_.notify_one();
        return true;
    }

    // Everything queued; empty once closed and drained.
    std::deque<std::string> take_all() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !lines_.empty() || closed_; });
        // Takes the whole batch under the lock, so the slow file writes happen without it and
        // emitters are not held up by the disk.
        return std::exchange(lines_, {});
    }

    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    bool closed_ = false;
};

// The file layer: formats on the emitting thread, hands the line to the queue.
class QueueSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit QueueSink(LineQueue& queue) : queue_(queue) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // A refused line is lost without notice; reporting it through a logger would only lead
        // back to the full queue.
        queue_.push(std::string(line.data(), line.size()));
    }
    void flush_() override {}

  private:
    LineQueue& queue_;
};

// The terminal layer: what an event carries from outside (a window's title, an application's
// name, a command line) is cleaned as the command line's own output is, so that it cannot
// drive the terminal; the file keeps the text as it came.
class TerminalSafe final : public spdlog::sinks::sink {
  public:
    explicit TerminalSafe(std::shared_ptr<spdlog::sinks::sink> terminal)
        : terminal_(std::move(terminal)) {}

    void log(const spdlog::details::log_msg& msg) override {
        // The payload is a view that owns nothing, so the cleaned text needs a name and must live
        // until the terminal sink returns. The message is copied because the other sinks receive
        // the same one.
        const auto text = unicode::terminal_lines({msg.payload.data(), msg.payload.size()});
        auto safe = msg;
        safe.payload = text;
        terminal_->log(safe);
    }
    void flush() override { terminal_->flush(); }
    void set_pattern(const std::string& pattern) override { terminal_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        terminal_->set_formatter(std::move(formatter));
    }

  private:
    const std::shared_ptr<spdlog::sinks::sink> terminal_;
};

// Everything logging keeps for the process.
struct State {
    // Held by init throughout and by logger while it creates one. It is not recursive, so code
    // that runs inside init must not ask for a new logger.
    std::mutex mutex;
    bool initialised = false;
    Filter filter;
    std::vector<spdlog::sink_ptr> sinks;
    LineQueue queue;
    std::thread writer;
    // Several paths lead to stop; the flag lets one do the work and makes a concurrent caller wait
    // until that one has finished.
    std::once_flag stopped;

    // Writes out what is queued and ends the writer; later lines are dropped.
    void stop() {
        std::call_once(stopped, [&] {
            queue.close();
            if (!writer.joinable()) return;
            // The writer itself can end up here (a fault on its own thread): never self-join.
            if (writer.get_id() == std::this_thread::get_id()) {
                writer.detach();
            } else {
                writer.join();
            }
        });
    }
};

// Never destroyed: loggers kept in other statics may still emit while the process exits,
// after the exit handler drained the queue, and must find it closed rather than freed.
State& state() {
    alignas(State) static std::byte storage[sizeof(State)];
    // A local static is initialised once even when threads race for it, and a plain pointer has no
    // destructor to run at exit.
    static State* const instance = std::construct_at(reinterpret_cast<State*>(storage));
    return *instance;
}

// Body of the writer thread. An empty batch can only mean closed and drained, so it is the signal
// to end.
void write_lines(std::optional<DailyFile> file) {
    for (;;) {
        auto lines = state().queue.take_all();
        if (lines.empty()) return;
        // Without a file the queue is still emptied, so it doesn't fill up with lines that have
        // nowhere to go.
        if (!file) continue;
        for (const auto& line : lines)
            file->write(line);
    }
}

void emit_panic(std::string_view location, std::string_view message) {
    logger(panic_target)->error("panic{}: {}", location, message);
}

std::atomic<bool> terminating{false};

[[noreturn]] void on_terminate() {
    // A second entry, for instance from a fault while the first is being reported, goes straight
    // to abort instead of reporting again.
    if (!terminating.exchange(true)) {
        // The report must come before stop, which closes the queue to later lines. There is no
        // current exception when terminate was called directly.
        if (const auto error = std::current_exception()) report_panic(error);
        // abort runs no exit handlers, so the queue has to be drained here.
        state().stop();
    }
    std::abort();
}

std::optional<system_clock::time_point> creation_time(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    // Not every file system records a birth time; the returned mask tells whether it was filled
    // in, and the modification time stands in otherwise.
    const auto stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

} // namespace

// Reads comma-separated directives: a bare level sets the fallback, a bare path gets trace, and
// path=level sets that path. With "info,a::b=debug", a::b and what lies below it log from debug,
// the rest from info. One malformed directive rejects the whole text, while blank ones are
// skipped.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    std::size_t start = 0;
    while (start <= text.size()) {
        // At the last directive comma becomes the text's size, so start ends one past it and stops
        // the loop. Empty text makes one pass and yields the default filter.
        const auto comma = std::min(text.find(',', start), text.size());
        const auto directive = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty()) continue;

        const auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            // The level is tried first, because a word like "info" would also pass as a module
            // path.
            if (auto level = level_from(directive)) {
                filter.fallback = *level;
            } else if (is_module_path(directive)) {
                filter.directives.emplace_back(directive, Level::trace);
            } else {
                return std::nullopt;
            }
            continue;
        }
        const auto path = trim(directive.substr(0, equals));
        const auto level = level_from(trim(directive.substr(equals + 1)));
        if (!is_module_path(path) || !level) return std::nullopt;
        filter.directives.emplace_back(path, *level);
    }
    return filter;
}

// The longest covering path wins: with a=warn and a::b=debug, the target a::b::c gets debug. Of
// two equal paths the later one wins, through the >= below.
Level Filter::level_for(std::string_view target) const {
    Level level = fallback;
    std::size_t best = 0;
    for (const auto& [path, path_level] : directives) {
        if (covers(path, target) && path.size() >= best) {
            best = path.size();
            level = path_level;
        }
    }
    return level;
}

Filter filter_from_env() {
    const char* text = std::getenv("PALLWICK_LOG");
    if (text == nullptr) return Filter{};
    return Filter::parse(text).value_or(Filter{});
}

// NO_COLOR turns colour off only when it is set, not empty and valid UTF-8.
bool terminal_colour() {
    const char* value = std::getenv("NO_COLOR");
    if (value == nullptr || *value == '\0') return true;
    return !unicode::is_valid_utf8(value);
}

std::shared_ptr<spdlog::sinks::sink> terminal_sink(std::FILE* target) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
        target, terminal_colour() ? spdlog::color_mode::always : spdlog::color_mode::never);
    sink->set_formatter(line_formatter());
    // Only a real terminal gets the cleaning wrapper; output sent to a file or pipe keeps its text
    // as it came.
    if (::isatty(::fileno(target)) != 1) return sink;
    return std::make_shared<TerminalSafe>(std::move(sink));
}

// The day is counted in UTC, like the times in the lines, so a file holds the lines of the day in
// its name whatever the local zone.
std::string file_name(std::string_view prefix, system_clock::time_point time) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    return fmt::format("{}.{:04}-{:02}-{:02}.log", prefix, static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

DailyFile::DailyFile(std::filesystem::path dir, std::string prefix, Clock clock)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), clock_(std::move(clock)) {}

std::expected<DailyFile, std::string> DailyFile::open(std::filesystem::path dir, std::string prefix,
                                                      Clock clock) {
    // No folder means no file log, quietly: trimming must not complain about it at start.
    if (std::error_code error; !std::filesystem::is_directory(dir, error))
        return std::unexpected(
            fmt::format("{}: {}", dir.string(), error ? error.message() : "not a folder"));
    DailyFile file(std::move(dir), std::move(prefix), std::move(clock));
    if (auto rolled = file.roll(file.clock_()); !rolled) return std::unexpected(rolled.error());
    return file;
}

void DailyFile::write(std::string_view line) {
    // Comparing names rather than times finds any change of day, also when the clock is set back.
    // If the roll fails, fd_ still holds the earlier file and lines go on there.
    if (const auto now = clock_(); file_name(prefix_, now) != day_file_) {
        if (auto rolled = roll(now); !rolled)
            std::fprintf(stderr, "Couldn't create writer for logs: %s\n", rolled.error().c_str());
    }
    // write may take only part of the line, so the loop goes on with the remainder; an interrupted
    // call is repeated, and any other failure gives up the rest of this line.
    while (fd_ && !line.empty()) {
        const auto written = ::write(fd_.get(), line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::expected<void, std::string> DailyFile::roll(system_clock::time_point now) {
    // Whatever happens, this day is settled: one attempt a day, not one per line.
    day_file_ = file_name(prefix_, now);
    // Trimming comes before opening, to make room for the file about to be created.
    trim();
    const auto path = dir_ / day_file_;
    // A link or a FIFO planted in the log folder is refused, never followed or waited on.
    mac::paths::UniqueFd fd(::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd)
        return std::unexpected(
            fmt::format("{}: {}", path.string(), mac::paths::system_error_text(errno)));
    struct stat info {};
    // A FIFO that already has a reader opens without error, so the kind is checked on the
    // descriptor itself. Once it passes, the flags are reset to append alone, as non-blocking mode
    // was wanted only for the open.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("{}: not a regular file", path.string()));
    ::fcntl(fd.get(), F_SETFL, O_APPEND);
    fd_ = std::move(fd);
    return {};
}

// Removes the oldest files of this prefix. Errors go straight to stderr, since this runs inside
// init, with the state's mutex held, or on the writer thread.
void DailyFile::trim() const {
    struct Entry {
        system_clock::time_point created;
        std::filesystem::path path;
    };
    std::vector<Entry> files;
    std::error_code error;
    // The dot keeps programs apart whose names begin alike: "app." does not match "app-tool.".
    const auto own_prefix = prefix_ + ".";
    for (std::filesystem::directory_iterator it(dir_, error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with(own_prefix) || !name.ends_with(".log")) continue;
        std::error_code kind_error;
        if (!it->is_regular_file(kind_error)) continue;
        // A file whose time can't be read is left out of the list, and so is neither counted nor
        // removed.
        if (const auto created = creation_time(it->path())) files.push_back({*created, it->path()});
    }
    // A listing that broke off may lack the oldest files, so nothing is removed on the strength of
    // it.
    if (error) {
        std::fprintf(stderr, "Error reading the log directory/files: %s\n",
                     error.message().c_str());
        return;
    }
    if (files.size() < max_files) return;
    std::ranges::sort(files, [](const Entry& a, const Entry& b) {
        return std::tie(a.created, a.path) < std::tie(b.created, b.path);
    });
    // Leaves max_files - 1 files, so that the new one brings the total to the limit. If the limit
    // were 5 and 7 files were found, i would run from 0 to 2 and 4 would stay.
    for (std::size_t i = 0; i + (max_files - 1) < files.size(); ++i) {
        std::error_code remove_error;
        // remove also returns false for a file that is already gone; only a real error is
        // reported.
        if (!std::filesystem::remove(files[i].path, remove_error) && remove_error)
            std::fprintf(stderr, "Failed to remove old log file %s: %s\n", files[i].path.c_str(),
                         remove_error.message().c_str());
    }
}

Guard& Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // A guard that is overwritten ends logging as its destructor would; ownership then moves,
        // so the source's destructor does nothing.
        if (owner_) state().stop();
        owner_ = std::exchange(other.owner_, false);
    }
    return *this;
}

Guard::~Guard() {
    if (owner_) state().stop();
}

Guard init(bool terminal, std::string_view name) {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    // Later calls change nothing and get a guard without ownership, whose end leaves logging
    // running.
    if (s.initialised) return Guard(false);
    s.initialised = true;

    const auto dir = mac::paths::log_dir();
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    auto file = DailyFile::open(dir, std::string(name), [] { return system_clock::now(); });
    std::optional<DailyFile> writer;
    if (file) writer.emplace(std::move(*file));
    // Without a writer thread the program runs on without a file log.
    if (auto started = threads::spawn(
            "log-writer", [file = std::move(writer)]() mutable { write_lines(std::move(file)); }))
        s.writer = std::move(*started);

    s.filter = filter_from_env();
    auto file_sink = std::make_shared<QueueSink>(s.queue);
    file_sink->set_formatter(line_formatter());
    s.sinks = {file_sink};
    if (terminal) s.sinks.push_back(terminal_sink(stderr));

    // Loggers made before this call (kept in statics) start writing now.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& existing) {
        // A logger made before init has no sinks and a level from the default filter, so both are
        // replaced. The mutex keeps logger from adding one between the setup above and this pass.
        existing->sinks() = s.sinks;
        existing->set_level(to_spdlog(s.filter.level_for(existing->name())));
    });

    // Covers an exit that never destroys the Guard; after a Guard has already stopped logging this
    // does nothing.
    std::atexit([] { state().stop(); });
    std::set_terminate(on_terminate);
    return Guard(true);
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    // Another thread may have registered the name between the first look and the lock, and spdlog
    // throws when a name is registered twice.
    if (auto existing = spdlog::get(name)) return existing;
    auto made = std::make_shared<spdlog::logger>(name, s.sinks.begin(), s.sinks.end());
    made->set_level(to_spdlog(s.filter.level_for(target)));
    spdlog::register_logger(made);
    return made;
}

// Logs first, while the place of the call is known, then throws; report_panic recognises the type
// and does not log it again.
void panic(std::string_view message, std::source_location where) {
    emit_panic(fmt::format(" at {}:{}", where.file_name(), where.line()), message);
    throw Panic(std::string(message));
}

void report_panic(std::exception_ptr error) {
    // Rethrowing a null exception pointer is undefined.
    if (!error) return;
    try {
        // Rethrowing is the way to learn the type behind the pointer; the handlers below pick out
        // whatever text it carries.
        std::rethrow_exception(error);
    } catch (const Panic&) {
        // Already logged where it was raised.
    } catch (const std::exception& e) {
        emit_panic("", e.what());
    } catch (const char* text) {
        emit_panic("", text);
    } catch (const std::string& text) {
        emit_panic("", text);
    } catch (...) {
        // Other types carry no text that can be read, so the line records only that a panic
        // happened.
        emit_panic("", "");
    }
}

} // namespace pallwick::logging
