#!/usr/bin/python3
# A GTK 3 window with a modal message dialog open over it, as an application asks before it
# loses work. Once both show, prints the window's XID and then the dialog's, one a line; then
# "typed TEXT" for each line entered in the dialog's text field. Ends at end of input.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401 (GdkX11 gives get_xid)

owner = Gtk.Window(title="owner")
owner.set_default_size(500, 400)
dialog = Gtk.MessageDialog(transient_for=owner, modal=True,
                           message_type=Gtk.MessageType.QUESTION,
                           buttons=Gtk.ButtonsType.OK, text="Save your changes?")
field = Gtk.Entry()
dialog.get_message_area().add(field)

shown = []


def on_map(widget, _event):
    shown.append(widget)
    if len(shown) == 2:
        for w in (owner, dialog):
            print(w.get_window().get_xid(), flush=True)
    return False


def on_enter(entry):
    print("typed", entry.get_text(), flush=True)
    entry.set_text("")


def on_input(_source, _condition):
    if sys.stdin.readline():
        return True
    Gtk.main_quit()
    return False


owner.connect("map-event", on_map)
dialog.connect("map-event", on_map)
field.connect("activate", on_enter)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
owner.show_all()
dialog.show_all()
Gtk.main()
