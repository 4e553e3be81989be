// Starting the window manager in the background and waiting for its answer, the liveness
// test, and the unlisted `bench` that times the socket's round trip.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pallwick::cli {

// True when the window manager answers "ping" with ok; prints nothing.
bool running();

// `pallwick start`: the exit code.
int start_daemon();

// The nearest of `program` and its ancestors whose extension is exactly "app".
std::optional<std::filesystem::path> enclosing_bundle(const std::filesystem::path& program);

inline constexpr uint64_t default_bench_count = 200;

// ASCII digits with at most one leading "+", fitting 64 bits and above 0; else none.
std::optional<uint64_t> parse_bench_count(std::string_view text);

// `pallwick bench N`: a series of "ping", then one of "focus next"; the exit code.
int bench(uint64_t count);

// The index of fraction `f` in `length` sorted samples: (length - 1) * f, halves away from 0.
std::size_t percentile_index(std::size_t length, double f);

// The printed line of one series; `sorted` holds at least one sample.
std::string bench_line(std::string_view text, std::span<const std::chrono::nanoseconds> sorted);

} // namespace pallwick::cli
