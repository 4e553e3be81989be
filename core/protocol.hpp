// The records that travel over the command socket: the state snapshot with its display,
// workspace and window views, one request and its response, with their compact text and
// JSON value forms and their readers.
#pragma once

#include "core/geometry.hpp"
#include "core/json.hpp"
#include "core/layout.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallwick {

struct WindowView {
    int64_t id = 0;
    std::string title;
    std::string exe;
    std::string path;
    bool floating = false;
    // Position in the stack counting from 1, then the stack's size; only for a tiled window
    // that shares its stack.
    std::optional<std::array<uint64_t, 2>> stack;

    friend bool operator==(const WindowView&, const WindowView&) = default;
};

struct WorkspaceView {
    std::string name;
    Layout layout = Layout::bsp;
    uint64_t columns = 0;
    bool monocle = false;
    std::optional<int64_t> focused;
    std::vector<WindowView> windows; // tiled stack by stack, then the floating ones

    friend bool operator==(const WorkspaceView&, const WorkspaceView&) = default;
};

struct MonitorView {
    std::string key;
    std::string name;
    Rect rect;
    Rect work;
    uint64_t active_workspace = 0;
    std::vector<WorkspaceView> workspaces;

    friend bool operator==(const MonitorView&, const MonitorView&) = default;
};

struct StateView {
    bool paused = false;
    uint64_t focused_monitor = 0;
    std::vector<MonitorView> monitors;
    std::vector<std::string> problems;
    std::optional<std::string> update;

    friend bool operator==(const StateView&, const StateView&) = default;
};

// Compact text in field order, no line end; a pure function of the content.
std::string write_state_view(const StateView& state);
// The same content as a JSON value (objects keep their keys sorted).
json::Value state_view_to_value(const StateView& state);
std::expected<StateView, std::string> state_view_from_value(const json::Value& value);
std::expected<StateView, std::string> state_view_from_text(std::string_view text);

inline constexpr uint32_t protocol_version = 1;
// A request line is read up to this many bytes, the line feed included.
inline constexpr std::size_t max_request_line = 65536;

struct Request {
    uint32_t v = protocol_version;
    std::string command;

    friend bool operator==(const Request&, const Request&) = default;
};

struct Response {
    uint32_t v = protocol_version;
    bool ok = true;
    std::optional<json::Value> data;
    std::optional<std::string> error;

    friend bool operator==(const Response&, const Response&) = default;
};

Response reply_ok(std::optional<json::Value> data = std::nullopt);
Response reply_error(std::string text);

// One line each way: the compact text of the record without its line feed.
std::string write_request(const Request& request);
// Fails only when some text in the response is not UTF-8.
std::expected<std::string, std::string> write_response(const Response& response);
std::expected<Request, std::string> request_from_text(std::string_view text);
std::expected<Response, std::string> response_from_text(std::string_view text);

} // namespace pallwick
