/*
 * Builds the settings window from a described tree of nodes and carries values between its GTK
 * widgets and an events object. Each named node is recorded in a map from id to widget, which the
 * setters and getters consult later. User actions go the other way: signal handlers find the id
 * and pass it, mostly through one gate, to the events object. GTK has to be opened first and the
 * window built before a control is touched. Timers, descriptor watches and work from other threads
 * come back through GLib's default main context, which the running loop serves.
 */
#include "platform/toolkit/gtk_controls.hpp"

#include "core/keys.hpp"
#include "platform/cairo_painter.hpp"
#include "platform/x11.hpp"
#include "platform/x11_apps.hpp"
#include "platform/x11_keymap.hpp"
#include "platform/x11_stacking.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace pallwick::platform::toolkit {
namespace {

using controls::Events;
using controls::Id;
using controls::Kind;
using controls::Node;

// A string_view promises no terminating null, so the code copies it into a std::string before
// handing it to GTK.
constexpr std::string_view title = "pallwick Settings";
// `ask`'s answer for the first button.
constexpr int first_response = 1000;
// A spin button that clamps nothing before the controller does.
constexpr double unbounded = 1e15;

// The control a preview's drawing area stands for.
Id preview_id(GtkWidget* area) {
    return static_cast<Id>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(area), "pw-id")));
}

// macOS modifier flags from GDK's state.
uint32_t mac_flags(guint state) {
    uint32_t flags = 0;
    if (state & GDK_SHIFT_MASK) flags |= keys::flag_shift;
    if (state & GDK_CONTROL_MASK) flags |= keys::flag_control;
    if (state & GDK_MOD1_MASK) flags |= keys::flag_option;
    // The Super key can show up as the real Mod4 bit, the virtual Super bit or both.
    if (state & (GDK_MOD4_MASK | GDK_SUPER_MASK)) flags |= keys::flag_command;
    return flags;
}

using Work = std::function<void()>;

// Work handed to GLib, which gives it back through `run_once` or `drop_work`.
gpointer to_glib(Work work) {
    // GLib carries a single pointer, so the function object lives on the heap. Ownership leaves
    // here and must be taken back exactly once, by either of the two functions below.
    return std::make_unique<Work>(std::move(work)).release();
}
void drop_work(gpointer data) {
    const std::unique_ptr<Work> owned(static_cast<Work*>(data));
}
gboolean run_once(gpointer data) {
    const std::unique_ptr<Work> work(static_cast<Work*>(data));
    (*work)();
    // The source must not fire again, because the work is freed as this function returns.
    return G_SOURCE_REMOVE;
}

// One object plays both roles: the toolkit that owns the window and the main loop, and the
// controls that build_window hands out as a reference to itself. Signal handlers keep a bare
// pointer to it, so it has to stay at one address for as long as the window exists.
class GtkControls final : public controls::Controls, public controls::Toolkit {
  public:
    ~GtkControls() override {
        if (window_) gtk_widget_destroy(window_);
    }

    // ---- Toolkit ----
    std::expected<void, std::string> open() override {
        // Unlike gtk_init, this returns on failure instead of ending the process, so the caller
        // gets a message to show.
        if (gtk_init_check(nullptr, nullptr)) return {};
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(display && *display
                                   ? fmt::format("can't open the display \"{}\"", display)
                                   : std::string("no display is set (DISPLAY is empty)"));
    }

    // Has no parent, so it works before the main window is built, and it blocks in a nested loop
    // until answered. The text is passed through "%s" because GTK expects a printf format there; a
    // percent sign in it would otherwise be read as a conversion.
    void critical_alert(const std::string& message, const std::string& text) override {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
        gtk_window_present(GTK_WINDOW(dialog));
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    controls::Controls& build_window(const controls::WindowLayout& layout) override;

    // The watch stays for good, as its source id is not kept. GLib reports a descriptor for as
    // long as input is waiting, so `ready` has to read that input or it is called again at once.
    // The function object is freed by drop_work only if GLib drops the source.
    void watch(int fd, std::function<void()> ready) override {
        g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, fd, G_IO_IN,
            [](gint, GIOCondition, gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                return gboolean(G_SOURCE_CONTINUE);
            },
            to_glib(std::move(ready)), drop_work);
    }

    void run() override {
        // Queued before the loop starts, so that it runs on the loop's early turns and not before
        // there is a loop.
        g_idle_add(
            [](gpointer self) {
                auto* me = static_cast<GtkControls*>(self);
                if (me->events_) me->events_->come_forward();
                return gboolean(G_SOURCE_REMOVE);
            },
            this);
        gtk_main();
    }

    bool activate(int32_t pid) override;

    // ---- Controls ----
    void set_events(Events* events) override { events_ = events; }
    void set_value(Id id, int64_t value) override;
    void set_text(Id id, const std::string& text) override;
    std::string text(Id id) const override;
    void set_tooltip(Id id, const std::string& text) override {
        gtk_widget_set_tooltip_text(widget(id), text.empty() ? nullptr : text.c_str());
    }
    void set_items(Id id, const std::vector<std::string>& items, int selected) override;
    void set_enabled(Id id, bool enabled) override {
        gtk_widget_set_sensitive(widget(id), enabled);
    }
    void set_hidden(Id id, bool hidden) override {
        // The flag keeps a hidden control hidden when show_all is later called on a parent. It
        // also has to be cleared before the show_all below, which skips a widget that carries it.
        gtk_widget_set_no_show_all(widget(id), hidden);
        if (hidden)
            gtk_widget_hide(widget(id));
        else
            gtk_widget_show_all(widget(id));
    }
    void set_range(Id, int64_t, int64_t) override {
        // The controller clamps typed and stepped values itself.
    }
    void set_table(Id id, const std::vector<std::vector<std::string>>& rows,
                   std::optional<int> selected) override;
    void reveal(Id id, int row) override;
    void set_paint(Id id, std::function<void(platform::Painter&)> paint) override {
        // The draw handler looks the function up at each draw, so replacing it here and queueing a
        // redraw is enough.
        paints_[id] = std::move(paint);
        gtk_widget_queue_draw(widget(id));
    }
    void redraw(Id id) override { gtk_widget_queue_draw(widget(id)); }
    void set_notes(Id id, const std::vector<std::pair<std::string, std::string>>& notes) override;
    bool is_editing(Id id) const override { return gtk_widget_has_focus(widget(id)); }
    void focus(Id id) override { gtk_widget_grab_focus(widget(id)); }
    void clear_focus() override { gtk_window_set_focus(GTK_WINDOW(window_), nullptr); }
    void set_edited(bool edited) override {
        const auto text = edited ? fmt::format("*{}", title) : std::string(title);
        gtk_window_set_title(GTK_WINDOW(window_), text.c_str());
    }
    // Returns at once, unlike `ask`: the sheet is shown without a nested loop and destroyed by its
    // own response, or together with the main window if that goes first.
    void show_sheet(const std::string& heading, const std::string& text) override {
        GtkWidget* sheet =
            gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                   GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", heading.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(sheet), "%s", text.c_str());
        g_signal_connect(sheet, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(sheet);
    }
    int ask(const controls::Question& question) override;
    // Monitoring is only a flag that key_press tests. No keyboard grab is taken, so keys typed
    // into other windows are not seen.
    bool start_key_monitor() override { return monitoring_ = true; }
    void stop_key_monitor() override { monitoring_ = false; }
    bool bring_forward() override {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        // Read before the window is restored and presented, since the result tells whether it was
        // on screen beforehand. An iconified window counts as not visible.
        const bool visible = gtk_widget_get_visible(window_) && gdk &&
                             !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
        gtk_window_deiconify(GTK_WINDOW(window_));
        gtk_window_present(GTK_WINDOW(window_));
        return visible;
    }
    void after(int milliseconds, std::function<void()> work) override {
        // Fires once, as run_once removes the timeout, and on the thread that runs the main loop.
        g_timeout_add(static_cast<guint>(milliseconds), run_once, to_glib(std::move(work)));
    }
    void invoke(std::function<void()> work) override {
        // On the thread that owns the default context the work runs at once, before this returns;
        // from another thread, while the loop is running, it is queued for the loop. Callers must
        // not count on either order.
        g_main_context_invoke(nullptr, run_once, to_glib(std::move(work)));
    }

  private:
    // Throws std::out_of_range for an id that the layout never described, so a control must be
    // built before it is set or read.
    GtkWidget* widget(Id id) const { return widgets_.at(id); }
    GtkWidget* keep(Id id, GtkWidget* w) {
        widgets_[id] = w;
        return w;
    }
    // Value reports pass through here, which holds them back until an events object is set and
    // while quiet_ is on. Selection changes in tables and key presses go to the events object
    // directly.
    void send(Id id, int64_t value) {
        if (events_ && !quiet_) events_->act(id, value);
    }
    // Connects `signal` of `w` to a report about control `id`.
    template <class Callback> void on(gpointer w, const char* signal, Id id, Callback callback);

    // A piece of the window as described, kept under its name when it has one.
    GtkWidget* build(const Node& node);
    // Creates the widget for one node; `build` wraps it with the registration and sizing shared by
    // the kinds.
    GtkWidget* make(const Node& node);
    static GtkWidget* label(const Node& node);
    GtkWidget* button(Id id, const std::string& text);
    GtkWidget* check(Id id, const std::string& text);
    GtkWidget* popup(Id id);
    GtkWidget* entry(Id id, const std::string& placeholder);
    GtkWidget* number(Id id, int step);
    GtkWidget* segments(Id id, const std::vector<std::string>& labels);
    GtkWidget* table(Id id, const std::vector<std::pair<std::string, int>>& columns, int height);
    GtkWidget* preview(Id id, int width, int height, bool clickable);
    GtkWidget* text_view(Id id);
    GtkWidget* main_menu();
    bool key_press(GdkEventKey* key);

    // Null until build_window has run.
    GtkWidget* window_ = nullptr;
    Events* events_ = nullptr;
    bool monitoring_ = false;
    // Set while a segment group is brought in line, so its own toggles report nothing.
    bool quiet_ = false;
    // Borrowed pointers: the widgets belong to GTK's container tree and end with the window.
    std::map<Id, GtkWidget*> widgets_;
    // The toggles of each group in label order; a toggle's position is the value it reports.
    std::map<Id, std::vector<GtkWidget*>> segments_;
    std::map<Id, std::function<void(platform::Painter&)>> paints_;
    // Has to exist before main_menu runs, which attaches the shortcuts to it.
    GtkAccelGroup* accel_ = nullptr;
    // What Return presses when the focused control does not take it (an entry does).
    GtkWidget* default_ = nullptr;
};

// Keeps the object, the id and the callback in a heap block that GLib frees through the destroy
// notice when the connection ends. The lambdas capture nothing, so they convert to the plain
// function pointers GLib needs. The handler receives only the emitter and this block, so it fits
// signals without further arguments, such as "clicked". Signals that pass an event and expect a
// result are connected by hand elsewhere.
template <class Callback>
void GtkControls::on(gpointer w, const char* signal, Id id, Callback callback) {
    struct Data {
        GtkControls* self;
        Id id;
        Callback callback;
    };
    g_signal_connect_data(
        w, signal, G_CALLBACK(+[](gpointer source, gpointer data) {
            auto* d = static_cast<Data*>(data);
            if constexpr (std::is_invocable_v<Callback, GtkControls&, Id, GtkWidget*>)
                d->callback(*d->self, d->id, static_cast<GtkWidget*>(source));
            else
                d->callback(*d->self, d->id, source);
        }),
        std::make_unique<Data>(Data{this, id, std::move(callback)}).release(),
        [](gpointer data, GClosure*) {
            const std::unique_ptr<Data> owned(static_cast<Data*>(data));
        },
        GConnectFlags(0));
}

GtkWidget* vbox(int spacing) {
    return gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
}
GtkWidget* hbox(int spacing) {
    return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
}
void add(GtkWidget* box, std::initializer_list<GtkWidget*> children) {
    for (GtkWidget* child : children)
        gtk_container_add(GTK_CONTAINER(box), child);
}

GtkWidget* GtkControls::label(const Node& node) {
    GtkWidget* w = gtk_label_new(node.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(w), node.kind == Kind::caption ? 1 : 0);
    auto* style = gtk_widget_get_style_context(w);
    if (node.kind == Kind::bold_label) gtk_style_context_add_class(style, "pw-bold");
    if (node.kind == Kind::note || node.kind == Kind::wrapping_note)
        gtk_style_context_add_class(style, "dim-label");
    if (node.kind == Kind::path_label) gtk_label_set_selectable(GTK_LABEL(w), TRUE);
    if (node.kind == Kind::wrapping_note) {
        gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
        // A note with a line limit wraps at about 50 characters, a free one at about 90. GTK
        // honours the limit only on a label that both wraps and ellipsizes, so the three settings
        // belong together.
        gtk_label_set_max_width_chars(GTK_LABEL(w), node.lines > 0 ? 50 : 90);
        if (node.lines > 0) {
            gtk_label_set_lines(GTK_LABEL(w), node.lines);
            gtk_label_set_ellipsize(GTK_LABEL(w), PANGO_ELLIPSIZE_END);
        }
    }
    return w;
}

// A focused button takes Space; Return goes on to the window's default button.
void leave_return(GtkWidget* w) {
    gtk_widget_set_receives_default(w, FALSE);
}

GtkWidget* GtkControls::button(Id id, const std::string& text) {
    GtkWidget* w = gtk_button_new_with_label(text.c_str());
    leave_return(w);
    gtk_widget_set_halign(w, GTK_ALIGN_START);
    // A click has no value of its own; 0 only fills the argument, and the id says which button it
    // was.
    on(w, "clicked", id, [](GtkControls& self, Id i, GtkWidget*) { self.send(i, 0); });
    return w;
}

GtkWidget* GtkControls::check(Id id, const std::string& text) {
    GtkWidget* w = gtk_check_button_new_with_label(text.c_str());
    leave_return(w);
    on(w, "toggled", id, [](GtkControls& self, Id i, GtkWidget* source) {
        self.send(i, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(source)));
    });
    return w;
}

GtkWidget* GtkControls::popup(Id id) {
    GtkWidget* w = gtk_combo_box_text_new();
    on(w, "changed", id, [](GtkControls& self, Id i, GtkWidget* source) {
        // GTK gives -1 while no row is active, for instance after the list has been emptied; that
        // is reported as 0.
        self.send(i, std::max(gtk_combo_box_get_active(GTK_COMBO_BOX(source)), 0));
    });
    return w;
}

GtkWidget* GtkControls::entry(Id id, const std::string& placeholder) {
    GtkWidget* w = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(w), placeholder.c_str());
    // Reported when Return is pressed and not at each keystroke. The 0 carries nothing; the typed
    // text is read with `text`.
    on(w, "activate", id, [](GtkControls& self, Id i, GtkWidget*) { self.send(i, 0); });
    return w;
}

GtkWidget* GtkControls::number(Id id, int step) {
    GtkWidget* w = gtk_spin_button_new_with_range(-unbounded, unbounded, step);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(w), 0);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(w), TRUE);
    gtk_entry_set_alignment(GTK_ENTRY(w), 1);
    gtk_entry_set_width_chars(GTK_ENTRY(w), 4);
    on(w, "value-changed", id, [](GtkControls& self, Id i, GtkWidget* source) {
        const double v = gtk_spin_button_get_value(GTK_SPIN_BUTTON(source));
        // Converting a non-finite or too large double to an integer is undefined, so such values
        // become 0. Below 9e15 a double still holds each whole number exactly.
        self.send(i, std::isfinite(v) && std::fabs(v) < 9e15 ? static_cast<int64_t>(v) : 0);
    });
    return w;
}

// Makes a row of toggle buttons act as one choice. With segment 0 lit, a click on segment 2 makes
// GTK light it; set_value then puts out segment 0, and 2 is reported. A click on the lit segment
// makes GTK put it out; set_value lights it again, and its index is reported once more.
GtkWidget* GtkControls::segments(Id id, const std::vector<std::string>& labels) {
    GtkWidget* box = hbox(0);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "linked");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        GtkWidget* toggle = gtk_toggle_button_new_with_label(labels[i].c_str());
        leave_return(toggle);
        gtk_container_add(GTK_CONTAINER(box), toggle);
        segments_[id].push_back(toggle);
        g_object_set_data(G_OBJECT(toggle), "pw-index", GINT_TO_POINTER(static_cast<int>(i)));
        on(toggle, "clicked", id, [](GtkControls& self, Id i, GtkWidget* source) {
            // Changing a toggle from code emits "clicked" as well, so the set_value call below
            // comes back into this handler for the other segments. The flag ends that recursion.
            if (self.quiet_) return;
            const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(source), "pw-index"));
            self.set_value(i, index); // one segment at a time, even when clicked off
            self.send(i, index);
        });
    }
    return box;
}

// The tree view is the control; the scrolled window around it goes into the layout.
GtkWidget* GtkControls::table(Id id, const std::vector<std::pair<std::string, int>>& columns,
                              int height) {
    std::vector<GType> types(columns.size(), G_TYPE_STRING);
    GtkListStore* store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
    // Recorded here because the function returns the scrolled window: `build` finds the id taken
    // and leaves it on the view, which is what the setters need.
    GtkWidget* view = keep(id, gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    // The view holds its own reference now, so dropping this one ties the store's life to the
    // view.
    g_object_unref(store);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
            columns[i].first.c_str(), gtk_cell_renderer_text_new(), "text", static_cast<gint>(i),
            nullptr);
        gtk_tree_view_column_set_min_width(column, 60);
        gtk_tree_view_column_set_fixed_width(column, columns[i].second);
        // The last column takes up the spare width; the others keep their given one.
        gtk_tree_view_column_set_expand(column, i + 1 == columns.size());
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    }
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
    on(selection, "changed", id, [](GtkControls& self, Id i, gpointer source) {
        GtkTreeModel* model = nullptr;
        GtkTreeIter iter;
        std::optional<int> row;
        // The signal also comes when the selection is cleared. The row then stays empty, and the
        // lack of a selection is what gets reported.
        if (gtk_tree_selection_get_selected(GTK_TREE_SELECTION(source), &model, &iter)) {
            GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
            // A list is one level deep, so the first index of the path is the row number.
            row = gtk_tree_path_get_indices(path)[0];
            gtk_tree_path_free(path);
        }
        if (self.events_) self.events_->selection_changed(i, row);
    });
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroll, -1, height);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    return scroll;
}

// The draw and button signals pass an extra argument and expect a result, so they are connected
// directly and not with `on`. Since their user data is only the object, the id is stored on the
// widget for preview_id to read back.
GtkWidget* GtkControls::preview(Id id, int width, int height, bool clickable) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, width, height);
    // Exactly the size asked for: the drawing is laid out for it.
    gtk_widget_set_halign(area, GTK_ALIGN_START);
    gtk_widget_set_valign(area, GTK_ALIGN_START);
    g_object_set_data(G_OBJECT(area), "pw-id", GINT_TO_POINTER(static_cast<int>(id)));
    g_signal_connect(area, "draw",
                     G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkControls*>(data);
                         const auto paint = self->paints_.find(preview_id(w));
                         // An area without a paint function yet is left blank.
                         if (paint == self->paints_.end() || !paint->second) return FALSE;
                         platform::CairoPainter painter(cr);
                         paint->second(painter);
                         return FALSE;
                     }),
                     this);
    if (clickable) {
        // A drawing area gets no button events unless it asks for them.
        gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(area, "button-press-event",
                         G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<GtkControls*>(data)->send(preview_id(w), 0);
                             return TRUE;
                         }),
                         this);
    }
    return area;
}

GtkWidget* GtkControls::text_view(Id id) {
    GtkWidget* view = keep(id, gtk_text_view_new());
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    for (const auto side :
         {GTK_TEXT_WINDOW_LEFT, GTK_TEXT_WINDOW_RIGHT, GTK_TEXT_WINDOW_TOP, GTK_TEXT_WINDOW_BOTTOM})
        gtk_text_view_set_border_window_size(GTK_TEXT_VIEW(view), side, 12);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    return scroll;
}

// The control itself; groups and the pieces without a name are made here too.
GtkWidget* GtkControls::make(const Node& node) {
    // Pieces that report nothing ignore this id. A kind that reports needs a name of its own,
    // otherwise its events would arrive as those of Id::tabs.
    const Id id = node.id.value_or(Id::tabs);
    switch (node.kind) {
    case Kind::label:
    case Kind::bold_label:
    case Kind::note:
    case Kind::wrapping_note:
    case Kind::path_label:
    case Kind::caption:
        return label(node);
    case Kind::button:
        return button(id, node.text);
    case Kind::default_button: {
        GtkWidget* w = button(id, node.text);
        // The flag is what lets build_window make this the window's default. If the layout
        // describes several default buttons, the last one built is used.
        gtk_widget_set_can_default(w, TRUE);
        default_ = w;
        return w;
    }
    case Kind::check:
        return check(id, node.text);
    case Kind::popup:
        return popup(id);
    case Kind::field:
        return entry(id, node.text);
    case Kind::number:
        return number(id, node.step);
    case Kind::segments:
        return segments(id, node.items);
    case Kind::table:
        return table(id, node.columns, node.height);
    case Kind::preview:
        return preview(id, node.width, node.height, node.clickable);
    case Kind::text_view:
        return text_view(id);
    case Kind::row:
    case Kind::column: {
        // Children go through `build`, so the whole subtree is created and its names recorded
        // before the box is returned.
        GtkWidget* box = node.kind == Kind::row ? hbox(node.spacing) : vbox(node.spacing);
        for (const auto& child : node.children)
            gtk_container_add(GTK_CONTAINER(box), build(child));
        return box;
    }
    case Kind::separator:
        return gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    case Kind::spacer: {
        GtkWidget* w = hbox(0);
        // A spacer without a width stretches; one with a width gets it as a size request in
        // `build`.
        gtk_widget_set_hexpand(w, node.width < 0);
        return w;
    }
    case Kind::filler: {
        GtkWidget* w = vbox(0);
        gtk_widget_set_vexpand(w, TRUE);
        return w;
    }
    }
    // Reached only by a value outside the kinds above; an empty box spares the callers a null
    // check.
    return hbox(0);
}

GtkWidget* GtkControls::build(const Node& node) {
    GtkWidget* w = make(node);
    // Tables and text views keep their inner view under the name; a row keeps the box.
    if (node.id && !widgets_.count(*node.id)) keep(*node.id, w);
    // Tables and previews set their own size, and for a table the widget here is the scrolled
    // window. For the rest, -1 leaves a direction at its natural size: width 120 with height -1
    // fixes only the width.
    const bool sized = node.kind != Kind::table && node.kind != Kind::preview;
    if (sized && (node.width >= 0 || node.height >= 0))
        gtk_widget_set_size_request(w, node.width, node.height);
    // A width given is kept: a spacer inside would otherwise widen the whole group.
    if (node.width >= 0) gtk_widget_set_hexpand(w, FALSE);
    return w;
}

// Builds the menu bar from a flat list in which the first item to name a menu creates it, a null
// title is a separator and key 0 means no shortcut. Save and Revert report the ids of their
// buttons with value 0, just as a click does, so both routes reach the same handling. It needs
// accel_ to be set.
GtkWidget* GtkControls::main_menu() {
    GtkWidget* bar = gtk_menu_bar_new();
    struct Item {
        const char* menu;
        const char* title;
        guint key;
        GdkModifierType mods;
        std::function<void(GtkControls&)> run;
    };
    const auto focused_editable = [](GtkControls& self) -> GtkEditable* {
        // Looked up when the command runs, so it acts on the entry that has the focus at that
        // moment. The notes view is not a GtkEditable, so these commands leave it alone.
        GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(self.window_));
        return f && GTK_IS_EDITABLE(f) ? GTK_EDITABLE(f) : nullptr;
    };
    const auto close = [](GtkControls& self) {
        // The events object may refuse by returning false; with none set, the loop simply ends.
        if (!self.events_ || self.events_->should_close()) gtk_main_quit();
    };
    const auto iconify = [](GtkControls& self) { gtk_window_iconify(GTK_WINDOW(self.window_)); };
    const std::vector<Item> items = {
        {"pallwick", "Hide pallwick Settings", GDK_KEY_h, GDK_CONTROL_MASK, iconify},
        {"pallwick", "Hide Others", GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK),
         [](GtkControls&) {}},
        {"pallwick", "Show All", 0, GdkModifierType(0),
         [](GtkControls& self) { self.bring_forward(); }},
        {"pallwick", nullptr, 0, GdkModifierType(0), nullptr},
        {"pallwick", "Quit pallwick Settings", GDK_KEY_q, GDK_CONTROL_MASK,
         [](GtkControls& self) {
             if (!self.events_ || self.events_->should_quit()) gtk_main_quit();
         }},
        {"File", "Save and Apply", GDK_KEY_s, GDK_CONTROL_MASK,
         [](GtkControls& self) { self.send(Id::save_button, 0); }},
        {"File", "Revert", 0, GdkModifierType(0),
         [](GtkControls& self) { self.send(Id::revert_button, 0); }},
        {"File", nullptr, 0, GdkModifierType(0), nullptr},
        {"File", "Close", GDK_KEY_w, GDK_CONTROL_MASK, close},
        {"Edit", "Undo", GDK_KEY_z, GDK_CONTROL_MASK, [](GtkControls&) {}},
        {"Edit", "Redo", GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
         [](GtkControls&) {}},
        {"Edit", nullptr, 0, GdkModifierType(0), nullptr},
        {"Edit", "Cut", GDK_KEY_x, GDK_CONTROL_MASK,
         [focused_editable](GtkControls& self) {
             if (auto* e = focused_editable(self)) gtk_editable_cut_clipboard(e);
         }},
        {"Edit", "Copy", GDK_KEY_c, GDK_CONTROL_MASK,
         [focused_editable](GtkControls& self) {
             if (auto* e = focused_editable(self)) gtk_editable_copy_clipboard(e);
         }},
        {"Edit", "Paste", GDK_KEY_v, GDK_CONTROL_MASK,
         [focused_editable](GtkControls& self) {
             if (auto* e = focused_editable(self)) gtk_editable_paste_clipboard(e);
         }},
        {"Edit", "Select All", GDK_KEY_a, GDK_CONTROL_MASK,
         [focused_editable](GtkControls& self) {
             if (auto* e = focused_editable(self)) gtk_editable_select_region(e, 0, -1);
         }},
        {"Window", "Minimize", GDK_KEY_m, GDK_CONTROL_MASK, iconify},
    };
    // Keyed by std::string so that menus are matched by their text; pointers would be compared by
    // address.
    std::map<std::string, GtkWidget*> menus;
    for (const auto& item : items) {
        auto& menu = menus[item.menu];
        // A name met for the first time has just been inserted with a null pointer, and that is
        // when the menu is created and put in the bar.
        if (!menu) {
            menu = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(menu), accel_);
            GtkWidget* top = gtk_menu_item_new_with_label(item.menu);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        }
        if (!item.title) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* entry = gtk_menu_item_new_with_label(item.title);
        if (item.key)
            gtk_widget_add_accelerator(entry, "activate", accel_, item.key, item.mods,
                                       GTK_ACCEL_VISIBLE);
        // `on` asks for an id, but this callback ignores it. The action is copied into the
        // callback because `items` is gone when this function returns.
        on(entry, "activate", Id::save_button,
           [run = item.run](GtkControls& self, Id, GtkWidget*) { run(self); });
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    return bar;
}

bool GtkControls::key_press(GdkEventKey* key) {
    // Returning false lets GTK handle the key as usual. While monitoring is on, the results below
    // are true, and since this handler runs before the window's own, neither menu shortcuts nor a
    // focused entry see the key.
    if (!monitoring_ || !events_) return false;
    if (key->is_modifier) return true; // a modifier alone is not a key press
    // X keys reach the controller as macOS key codes; one the table lacks can never be part
    // of a shortcut, which the controller says.
    const auto code = keymap::mac_code_of(key->keyval);
    events_->key_down({.key_code = code.value_or(0xFFFF), .flags = mac_flags(key->state)});
    return true;
}

// The order counts: the accelerator group comes before the menu that uses it, the tabs and the
// footer before the default button is set, and everything is shown before it is measured. Returns
// this object in its role as the controls.
controls::Controls& GtkControls::build_window(const controls::WindowLayout& layout) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, // The layout was drawn for a denser system font than GTK's default.
        "window { font-size: 9pt; } "
        "button, spinbutton, combobox button { padding: 2px 6px; "
        "min-height: 20px; } "
        "spinbutton entry, spinbutton button { min-height: 20px; padding-top: 0; "
        "padding-bottom: 0; } "
        ".pw-bold { font-weight: bold; }",
        -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider.
    g_object_unref(css);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* me = static_cast<GtkControls*>(self);
                         if (me->events_ && !me->events_->should_close()) return TRUE;
                         gtk_main_quit();
                         // The result is TRUE even when closing is allowed: FALSE would let GTK
                         // destroy the window while widgets_ still points into it. The loop ends
                         // instead, and the destructor destroys the window.
                         return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                         return static_cast<GtkControls*>(self)->key_press(key);
                     }),
                     this);

    // Recorded by hand, since the stack is no node of the layout; set_value treats Id::tabs as a
    // request to show a page.
    GtkWidget* stack = keep(Id::tabs, gtk_stack_new());
    gtk_widget_set_vexpand(stack, TRUE);
    std::vector<std::string> names;
    for (const auto& tab : layout.tabs) {
        gtk_stack_add_named(GTK_STACK(stack), build(tab.content), tab.title.c_str());
        names.push_back(tab.title);
    }
    // The names were gathered in page order, so a segment's index is also its page's index. A
    // click here only reports; the page changes when set_value is called for Id::tabs.
    GtkWidget* switcher = keep(Id::tab_switch, segments(Id::tab_switch, names));
    gtk_widget_set_halign(switcher, GTK_ALIGN_CENTER);
    GtkWidget* column = vbox(14);
    g_object_set(column, "margin", 20, nullptr);
    // The tabs scroll rather than grow the window past its fixed size.
    GtkWidget* pages_view = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(pages_view), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(pages_view, TRUE);
    // Makes the scrolled window ask for the height of its pages. Without it the measurement below
    // would miss them and the window would not grow to fit.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(pages_view), TRUE);
    gtk_container_add(GTK_CONTAINER(pages_view), stack);
    add(column, {switcher, pages_view});
    for (const auto& node : layout.footer)
        add(column, {build(node)});

    GtkWidget* menu = main_menu();
    GtkWidget* content = vbox(0);
    add(content, {menu, column});
    gtk_container_add(GTK_CONTAINER(window_), content);
    if (default_) gtk_window_set_default(GTK_WINDOW(window_), default_);
    // A fixed size, 940 by 740 points below the menu bar (which macOS keeps out of the
    // window), or taller where GTK's controls need more height than the layout was drawn for.
    gtk_widget_show_all(content);
    // Measured after show_all, because a widget that is not visible asks for no space.
    int menu_height = 0;
    int needed = 0;
    gtk_widget_get_preferred_height(menu, nullptr, &menu_height);
    // Asked for at the final width, since wrapping notes grow taller as they get narrower.
    gtk_widget_get_preferred_height_for_width(column, 940, nullptr, &needed);
    GdkGeometry size{};
    size.min_width = size.max_width = 940;
    // Equal minimum and maximum keep the user from resizing. With a menu 25 high, a need of 700
    // gives 740 + 25 = 765 and a need of 800 gives 825.
    size.min_height = size.max_height = std::max(740, needed) + menu_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &size,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_default_size(GTK_WINDOW(window_), size.min_width, size.min_height);
    // Lights the first segment without a report, as segment groups are set under quiet_.
    set_value(Id::tab_switch, 0);
    return *this;
}

// Picks the way to show a value by the id and then by the widget's type; a widget of another type
// is left as it is. Only segment groups are silenced: a check button, popup or spin button whose
// value really changes emits its signal, which is reported like a user's edit.
void GtkControls::set_value(Id id, int64_t value) {
    if (id == Id::tabs) {
        GList* pages = gtk_container_get_children(GTK_CONTAINER(widget(id)));
        // An index past the last page gives null and leaves the shown page as it is. A negative
        // one turns into a huge unsigned index with the same result.
        if (auto* page = g_list_nth_data(pages, static_cast<guint>(value)))
            gtk_stack_set_visible_child(GTK_STACK(widget(id)), GTK_WIDGET(page));
        g_list_free(pages);
        return;
    }
    // Tested before the widget's type, because the widget under such an id is only the box around
    // the toggles. A value that matches no index puts out the whole group.
    if (const auto group = segments_.find(id); group != segments_.end()) {
        quiet_ = true;
        for (std::size_t i = 0; i < group->second.size(); ++i)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(group->second[i]),
                                         static_cast<int64_t>(i) == value);
        quiet_ = false;
        return;
    }
    GtkWidget* w = widget(id);
    if (GTK_IS_SPIN_BUTTON(w))
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), static_cast<double>(value));
    else if (GTK_IS_COMBO_BOX(w))
        gtk_combo_box_set_active(GTK_COMBO_BOX(w), static_cast<gint>(value));
    else if (GTK_IS_TOGGLE_BUTTON(w))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), value != 0);
}

// The widget's type decides what the text means: an entry's content, a label's text or a button's
// caption. A spin button is an entry too, so it takes the first branch. Other types are left
// alone.
void GtkControls::set_text(Id id, const std::string& text) {
    GtkWidget* w = widget(id);
    if (GTK_IS_ENTRY(w))
        gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
    else if (GTK_IS_LABEL(w))
        gtk_label_set_text(GTK_LABEL(w), text.c_str());
    else if (GTK_IS_BUTTON(w))
        gtk_button_set_label(GTK_BUTTON(w), text.c_str());
}

// Reads back by the same type order as set_text; a popup or a table gives an empty string.
std::string GtkControls::text(Id id) const {
    GtkWidget* w = widget(id);
    if (GTK_IS_ENTRY(w)) return gtk_entry_get_text(GTK_ENTRY(w));
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    if (GTK_IS_BUTTON(w)) return gtk_button_get_label(GTK_BUTTON(w));
    return {};
}

// Replaces the whole list and then selects, since emptying it loses the active row. A negative
// selection becomes the first item. Each change of the active row emits "changed", which the
// popup's handler reports.
void GtkControls::set_items(Id id, const std::vector<std::string>& items, int selected) {
    auto* combo = GTK_COMBO_BOX_TEXT(widget(id));
    gtk_combo_box_text_remove_all(combo);
    for (const auto& item : items)
        gtk_combo_box_text_append_text(combo, item.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), selected < 0 ? 0 : selected);
}

// Rows are rewritten in place, so the view keeps its scroll position and the row the user
// clicked stays under the pointer. A row selected from outside the view (a recording, an
// edit elsewhere) is scrolled into view.
void GtkControls::set_table(Id id, const std::vector<std::vector<std::string>>& rows,
                            std::optional<int> selected) {
    auto* view = GTK_TREE_VIEW(widget(id));
    auto* model = gtk_tree_view_get_model(view);
    auto* store = GTK_LIST_STORE(model);
    const int had = gtk_tree_model_iter_n_children(model, nullptr);
    const int count = static_cast<int>(rows.size());
    for (int r = 0; r < count; ++r) {
        GtkTreeIter iter;
        // With 5 rows before and 3 now, rows 0 to 2 are rewritten and the loop further down
        // removes 4 and then 3. With 3 before and 5 now, rows 3 and 4 are appended.
        if (r < had)
            gtk_tree_model_iter_nth_child(model, &iter, nullptr, r);
        else
            gtk_list_store_append(store, &iter);
        const auto& cells = rows[static_cast<std::size_t>(r)];
        for (std::size_t c = 0; c < cells.size(); ++c) {
            gchar* shown = nullptr;
            gtk_tree_model_get(model, &iter, static_cast<gint>(c), &shown, -1);
            // A cell is written only when it differs, which spares the view a change signal. A
            // fresh row has null cells, so these are always filled. The string read is a copy that
            // has to be freed.
            if (!shown || cells[c] != shown)
                gtk_list_store_set(store, &iter, static_cast<gint>(c), cells[c].c_str(), -1);
            g_free(shown);
        }
    }
    // Going from the end keeps the indexes of the rows still to be removed valid.
    for (int r = had - 1; r >= count; --r) {
        GtkTreeIter iter;
        if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, r))
            gtk_list_store_remove(store, &iter);
    }

    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    // Read after the rows were rewritten, since removing the selected row changes the selection.
    std::optional<int> was;
    GtkTreeIter current;
    if (gtk_tree_selection_get_selected(selection, nullptr, &current)) {
        GtkTreePath* path = gtk_tree_model_get_path(model, &current);
        was = gtk_tree_path_get_indices(path)[0];
        gtk_tree_path_free(path);
    }
    const bool valid = selected && *selected >= 0 && *selected < count;
    if (!valid) {
        gtk_tree_selection_unselect_all(selection);
    } else if (was != selected) {
        // Selecting emits "changed", so a selection set from code also reaches selection_changed.
        GtkTreePath* path = gtk_tree_path_new_from_indices(*selected, -1);
        gtk_tree_selection_select_path(selection, path);
        gtk_tree_path_free(path);
    }
    // Scrolls only when the selection moved, so a plain refresh leaves the user's scroll position
    // alone.
    if (valid && was != selected) reveal(id, *selected);
}

void GtkControls::reveal(Id id, int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    // Without alignment GTK scrolls as little as it can, and a row already in view does not move.
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(widget(id)), path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
}

void GtkControls::set_notes(Id id, const std::vector<std::pair<std::string, std::string>>& notes) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget(id)));
    gtk_text_buffer_set_text(buffer, "", 0);
    // The tags have no names, so creating them afresh at each call can't clash with those left in
    // the buffer's tag table by an earlier one.
    GtkTextTag* heading = gtk_text_buffer_create_tag(buffer, nullptr, "weight", PANGO_WEIGHT_BOLD,
                                                     "pixels-below-lines", 4, nullptr);
    GtkTextTag* body =
        gtk_text_buffer_create_tag(buffer, nullptr, "foreground", "#6e6e73", "left-margin", 11,
                                   "pixels-below-lines", 3, nullptr);
    GtkTextTag* gap = gtk_text_buffer_create_tag(buffer, nullptr, "size-points", 8.0, nullptr);
    GtkTextIter end;
    for (const auto& [title_text, body_text] : notes) {
        gtk_text_buffer_get_end_iter(buffer, &end);
        // Inserting moves `end` behind the new text, so title, body and the small blank line
        // follow each other without another lookup.
        gtk_text_buffer_insert_with_tags(buffer, &end, (title_text + "\n").c_str(), -1, heading,
                                         nullptr);
        gtk_text_buffer_insert_with_tags(buffer, &end, (body_text + "\n").c_str(), -1, body,
                                         nullptr);
        gtk_text_buffer_insert_with_tags(buffer, &end, "\n", -1, gap, nullptr);
    }
}

// Blocks in a nested main loop until the user answers. Buttons answer by position, so three of
// them give 1000, 1001 and 1002, and Return picks the first. If the dialog is closed and `cancel`
// is 1, the answer is 1001; with no `cancel` GTK's own negative response is returned.
int GtkControls::ask(const controls::Question& question) {
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", question.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             question.informative.c_str());
    for (std::size_t i = 0; i < question.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), question.buttons[i].c_str(),
                              static_cast<gint>(first_response + i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), first_response);
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // gtk_dialog_run leaves the dialog in place, so it has to be destroyed here.
    gtk_widget_destroy(dialog);
    // Escape and the close button answer as Cancel does, never as a button that loses work.
    if (response == GTK_RESPONSE_DELETE_EVENT && question.cancel)
        return first_response + static_cast<int>(*question.cancel);
    return response;
}

// Brings a window of another process to the front over an X connection opened just for this call.
// True means that a window was found and the requests were sent, not that it has got the focus.
bool GtkControls::activate(int32_t pid) {
    auto conn = x11::Connection::open();
    if (!conn) return false;
    const auto windows = apps::client_windows(*conn);
    // Searches from the back, so of several windows of the process the last one listed is taken.
    const auto mine =
        std::find_if(windows.rbegin(), windows.rend(), [&](const auto& w) { return w.pid == pid; });
    if (mine == windows.rend()) return false;
    const xcb_window_t target = mine->window;
    // This root property is how a window manager that follows the EWMH conventions announces
    // itself, and only such a one can be asked to activate a window.
    const auto wm = x11::property_u32(*conn, conn->root(), conn->atom("_NET_SUPPORTING_WM_CHECK"),
                                      XCB_ATOM_WINDOW);
    if (wm && !wm->empty()) {
        // From a pager: a direct user request.
        x11::ask_window_manager(*conn, target, conn->atom("_NET_ACTIVE_WINDOW"), {2});
    } else {
        // With no such window manager to ask, the steps are done directly: map, raise, then focus
        // the window that the raise returned.
        xcb_map_window(conn->get(), target);
        const uint32_t keyboard = stacking::raise(*conn, target);
        xcb_set_input_focus(conn->get(), XCB_INPUT_FOCUS_POINTER_ROOT, keyboard, XCB_CURRENT_TIME);
    }
    // Requests wait in a buffer on this side, and the connection ends with the function, so they
    // have to be pushed out first.
    conn->flush();
    return true;
}

} // namespace

// Touches no display yet; GTK is initialised by `open`, which has to succeed before a window or a
// dialog is made.
std::unique_ptr<controls::Toolkit> make_gtk_toolkit() {
    return std::make_unique<GtkControls>();
}

} // namespace pallwick::platform::toolkit
