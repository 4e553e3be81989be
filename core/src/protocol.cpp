/*
 * Carries window manager state, requests and responses between typed structs and JSON. Going out,
 * a state becomes either compact text through one Writer or a json::Value tree; the two paths
 * mirror each other from monitors through workspaces to windows, so a field added to one belongs
 * in the other. Coming in, text or a tree reaches the readers as a Node, and each struct's reader
 * pairs a table of field names with a callback that picks the target member by table index. The
 * reply helpers stamp protocol_version and fill either data or error.
 */
#include "core/protocol.hpp"

#include <fmt/format.h>

namespace pallwick {

namespace {

using json::assign;
using json::Field;
using json::Node;
using json::Presence;
using json::Read;
using json::Value;
using json::Writer;

// ---- compact text --------------------------------------------------------------------

void write_window(Writer& out, const WindowView& window) {
    out.begin_object();
    out.key("id").integer(window.id);
    out.key("title").string(window.title);
    out.key("exe").string(window.exe);
    out.key("path").string(window.path);
    out.key("floating").boolean(window.floating);
    // The pair is left out when unset, and read_window marks the key optional to match. A pair of
    // 1 and 3 is written as "stack":[1,3]; read_stack insists on exactly two numbers.
    if (window.stack) {
        out.key("stack").begin_array();
        out.unsigned_integer((*window.stack)[0]).unsigned_integer((*window.stack)[1]);
        out.end_array();
    }
    out.end_object();
}

// Writes into the Writer its caller is still using, so whatever is opened here must be closed
// before returning, or the enclosing workspaces array would end up nested wrongly.
void write_workspace(Writer& out, const WorkspaceView& workspace) {
    out.begin_object();
    out.key("name").string(workspace.name);
    out.key("layout");
    json::write_layout(out, workspace.layout);
    out.key("columns").unsigned_integer(workspace.columns);
    out.key("monocle").boolean(workspace.monocle);
    // This key is written even when nothing is focused, as null, unlike stack and update, which
    // are dropped when unset.
    out.key("focused");
    if (workspace.focused)
        out.integer(*workspace.focused);
    else
        out.null();
    out.key("windows").begin_array();
    for (const auto& window : workspace.windows)
        write_window(out, window);
    out.end_array();
    out.end_object();
}

// Adds one element to the monitors array. The rect helpers write a bare value, so their key has to
// come right before each call; workspaces are array elements and take no key.
void write_monitor(Writer& out, const MonitorView& monitor) {
    out.begin_object();
    out.key("key").string(monitor.key);
    out.key("name").string(monitor.name);
    out.key("rect");
    json::write_rect(out, monitor.rect);
    out.key("work");
    json::write_rect(out, monitor.work);
    out.key("active_workspace").unsigned_integer(monitor.active_workspace);
    out.key("workspaces").begin_array();
    for (const auto& workspace : monitor.workspaces)
        write_workspace(out, workspace);
    out.end_array();
    out.end_object();
}

// ---- values --------------------------------------------------------------------------

Value window_to_value(const WindowView& window) {
    Value out{{"id", window.id},
              {"title", window.title},
              {"exe", window.exe},
              {"path", window.path},
              {"floating", window.floating}};
    // Set after the fixed keys so that an absent stack leaves no key at all, as in write_window.
    if (window.stack) out["stack"] = Value::array({(*window.stack)[0], (*window.stack)[1]});
    return out;
}

// Tree twin of write_workspace, with the same keys. The windows are built first so that the
// finished array can be moved into the object instead of copied.
Value workspace_to_value(const WorkspaceView& workspace) {
    auto windows = Value::array();
    for (const auto& window : workspace.windows)
        windows.push_back(window_to_value(window));
    Value out{{"name", workspace.name},
              {"layout", json::layout_to_value(workspace.layout)},
              {"columns", workspace.columns},
              {"monocle", workspace.monocle},
              {"windows", std::move(windows)}};
    // Both arms are wrapped in Value because the conditional operator needs one common type, which
    // a number and nullptr do not have.
    out["focused"] = workspace.focused ? Value(*workspace.focused) : Value(nullptr);
    return out;
}

// Tree twin of write_monitor; the keys of the two must stay in step, since read_monitor serves
// both forms.
Value monitor_to_value(const MonitorView& monitor) {
    auto workspaces = Value::array();
    for (const auto& workspace : monitor.workspaces)
        workspaces.push_back(workspace_to_value(workspace));
    return Value{{"key", monitor.key},
                 {"name", monitor.name},
                 {"rect", json::rect_to_value(monitor.rect)},
                 {"work", json::rect_to_value(monitor.work)},
                 {"active_workspace", monitor.active_workspace},
                 {"workspaces", std::move(workspaces)}};
}

// ---- reading -------------------------------------------------------------------------

Read<std::array<uint64_t, 2>> read_stack(const Node& node) {
    // Shared by the wrong-kind and too-short messages, so that both name the same expectation.
    constexpr std::string_view expected = "an array of length 2";
    if (node.kind != Node::Kind::array) return std::unexpected(json::invalid_type(node, expected));
    std::array<uint64_t, 2> out{};
    // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
    // count. The cap of 2 keeps the index inside out and leaves later elements unread: for
    // [1,2,"x"] it is the length that fails.
    for (std::size_t i = 0; i < std::min<std::size_t>(node.items.size(), 2); ++i) {
        auto number = json::read_usize(node.items[i]);
        if (!number) return std::unexpected(std::move(number.error()));
        out[i] = *number;
    }
    // A short array such as [7] has its one number read and then fails with "invalid length 1,
    // expected an array of length 2".
    if (node.items.size() < 2)
        return std::unexpected(json::Fault{
            fmt::format("invalid length {}, expected {}", node.items.size(), expected), node.end});
    // Too many elements get their own wording: [1,2,3] gives "invalid length 3, expected fewer
    // elements in array".
    if (node.items.size() > 2)
        return std::unexpected(json::Fault{
            fmt::format("invalid length {}, expected fewer elements in array", node.items.size()),
            node.end});
    return out;
}

Read<WindowView> read_window(const Node& node) {
    // A row's position here is the number the callback receives as i, so adding or moving a row
    // means changing the switch with it.
    static constexpr std::array<Field, 6> fields{{{"id"},
                                                  {"title"},
                                                  {"exe"},
                                                  {"path", Presence::defaulted},
                                                  {"floating"},
                                                  {"stack", Presence::optional}}};
    return json::read_struct<WindowView>(
        node, "WindowView", fields,
        [](WindowView& out, std::size_t i, const Node& value) -> Read<void> {
            switch (i) {
            case 0:
                return assign(json::read_isize(value), out.id);
            case 1:
                return assign(json::read_string(value), out.title);
            case 2:
                return assign(json::read_string(value), out.exe);
            case 3:
                return assign(json::read_string(value), out.path);
            case 4:
                return assign(json::read_bool(value), out.floating);
            // The last row is handled by default. A row added after stack would be read as a stack
            // until it gets a case of its own.
            default:
                return assign(json::read_optional(value, read_stack), out.stack);
            }
        });
}

Read<WorkspaceView> read_workspace(const Node& node) {
    // focused is optional and goes through read_optional because the writers give it as either a
    // number or null.
    static constexpr std::array<Field, 6> fields{{{"name"},
                                                  {"layout"},
                                                  {"columns", Presence::defaulted},
                                                  {"monocle"},
                                                  {"focused", Presence::optional},
                                                  {"windows"}}};
    return json::read_struct<WorkspaceView>(
        node, "WorkspaceView", fields,
        [](WorkspaceView& out, std::size_t i, const Node& value) -> Read<void> {
            switch (i) {
            case 0:
                return assign(json::read_string(value), out.name);
            case 1:
                return assign(json::read_layout(value), out.layout);
            case 2:
                return assign(json::read_usize(value), out.columns);
            case 3:
                return assign(json::read_bool(value), out.monocle);
            case 4:
                return assign(json::read_optional(value, json::read_isize), out.focused);
            default:
                // The element reader is passed by name, which is why the readers are defined from
                // the innermost struct outwards: window, workspace, monitor, state.
                return assign(json::read_seq<WindowView>(value, read_window), out.windows);
            }
        });
}

Read<MonitorView> read_monitor(const Node& node) {
    // No row carries a presence mark, in step with the writers, which emit all six keys
    // unconditionally.
    static constexpr std::array<Field, 6> fields{
        {{"key"}, {"name"}, {"rect"}, {"work"}, {"active_workspace"}, {"workspaces"}}};
    return json::read_struct<MonitorView>(
        node, "MonitorView", fields,
        [](MonitorView& out, std::size_t i, const Node& value) -> Read<void> {
            switch (i) {
            case 0:
                return assign(json::read_string(value), out.key);
            case 1:
                return assign(json::read_string(value), out.name);
            case 2:
                return assign(json::read_rect(value), out.rect);
            case 3:
                return assign(json::read_rect(value), out.work);
            case 4:
                return assign(json::read_usize(value), out.active_workspace);
            default:
                return assign(json::read_seq<WorkspaceView>(value, read_workspace), out.workspaces);
            }
        });
}

Read<StateView> read_state(const Node& node) {
    // Only update is optional, matching the writers, which drop the key when there is no text for
    // it.
    static constexpr std::array<Field, 5> fields{{{"paused"},
                                                  {"focused_monitor"},
                                                  {"monitors"},
                                                  {"problems"},
                                                  {"update", Presence::optional}}};
    return json::read_struct<StateView>(
        node, "StateView", fields,
        [](StateView& out, std::size_t i, const Node& value) -> Read<void> {
            switch (i) {
            case 0:
                return assign(json::read_bool(value), out.paused);
            case 1:
                return assign(json::read_usize(value), out.focused_monitor);
            case 2:
                return assign(json::read_seq<MonitorView>(value, read_monitor), out.monitors);
            case 3:
                return assign(json::read_seq<std::string>(value, json::read_string), out.problems);
            default:
                return assign(json::read_optional(value, json::read_string), out.update);
            }
        });
}

Read<Request> read_request(const Node& node) {
    static constexpr std::array<Field, 2> fields{{{"v"}, {"command"}}};
    return json::read_struct<Request>(
        node, "Request", fields, [](Request& out, std::size_t i, const Node& value) -> Read<void> {
            // With two rows a plain test replaces the switch. The version is only parsed here, not
            // compared with protocol_version; judging a mismatch is left to whoever receives the
            // Request.
            if (i == 0) return assign(json::read_u32(value), out.v);
            return assign(json::read_string(value), out.command);
        });
}

Read<Response> read_response(const Node& node) {
    // data and error are optional because write_response leaves out whichever is unset.
    static constexpr std::array<Field, 4> fields{
        {{"v"}, {"ok"}, {"data", Presence::optional}, {"error", Presence::optional}}};
    return json::read_struct<Response>(
        node, "Response", fields,
        [](Response& out, std::size_t i, const Node& value) -> Read<void> {
            switch (i) {
            case 0:
                return assign(json::read_u32(value), out.v);
            case 1:
                return assign(json::read_bool(value), out.ok);
            case 2:
                // The payload stays a generic value whose shape is left to the caller; one that
                // holds a state can go on to state_view_from_value.
                return assign(json::read_optional(value, json::read_any), out.data);
            default:
                return assign(json::read_optional(value, json::read_string), out.error);
            }
        });
}

} // namespace

// One Writer is handed down through monitors, workspaces and windows, and take() comes last, once
// the outer object is closed. The keys must agree with state_view_to_value and with the table in
// read_state.
std::string write_state_view(const StateView& state) {
    Writer out;
    out.begin_object();
    out.key("paused").boolean(state.paused);
    out.key("focused_monitor").unsigned_integer(state.focused_monitor);
    out.key("monitors").begin_array();
    for (const auto& monitor : state.monitors)
        write_monitor(out, monitor);
    out.end_array();
    out.key("problems").begin_array();
    for (const auto& problem : state.problems)
        out.string(problem);
    out.end_array();
    if (state.update) out.key("update").string(*state.update);
    out.end_object();
    return out.take();
}

// Gives the same content as write_state_view, but as a tree that can be passed to reply_ok as its
// data.
json::Value state_view_to_value(const StateView& state) {
    auto monitors = Value::array();
    for (const auto& monitor : state.monitors)
        monitors.push_back(monitor_to_value(monitor));
    Value out{{"paused", state.paused},
              {"focused_monitor", state.focused_monitor},
              {"monitors", std::move(monitors)},
              {"problems", state.problems}};
    if (state.update) out["update"] = *state.update;
    return out;
}

// Shares read_state with the text route below, so both forms are held to the same table of fields.
// A failure comes back as a message, never as a partly filled state.
std::expected<StateView, std::string> state_view_from_value(const json::Value& value) {
    return json::read_value(value, &read_state);
}

std::expected<StateView, std::string> state_view_from_text(std::string_view text) {
    return json::read_text(text, &read_state);
}

// The error stays unset and is then omitted by write_response, so reply_ok(std::nullopt) goes out
// with just v and ok. A value that is itself null still counts as data and is written.
Response reply_ok(std::optional<json::Value> data) {
    return Response{protocol_version, true, std::move(data), {}};
}

// The error is set whatever the text, so even an empty text puts an error key in the written
// response.
Response reply_error(std::string text) {
    return Response{protocol_version, false, std::nullopt, std::move(text)};
}

// Sends v as the caller set it; unlike the reply helpers, nothing here fills in protocol_version.
std::string write_request(const Request& request) {
    Writer out;
    out.begin_object();
    out.key("v").unsigned_integer(request.v);
    out.key("command").string(request.command);
    out.end_object();
    return out.take();
}

std::expected<std::string, std::string> write_response(const Response& response) {
    Writer out;
    out.begin_object();
    out.key("v").unsigned_integer(response.v);
    out.key("ok").boolean(response.ok);
    if (response.data) out.key("data").value(*response.data);
    if (response.error) out.key("error").string(*response.error);
    out.end_object();
    // Asked after the last write so that it covers the payload and the error text too. On a hit
    // the built text is dropped and the caller gets "encoding" instead, so callers of this writer
    // must handle failure.
    if (out.lossy()) return std::unexpected(std::string("encoding"));
    return out.take();
}

std::expected<Request, std::string> request_from_text(std::string_view text) {
    return json::read_text(text, &read_request);
}

std::expected<Response, std::string> response_from_text(std::string_view text) {
    return json::read_text(text, &read_response);
}

} // namespace pallwick
