#!/bin/sh
# Fails when the program's dynamic section needs an X, GLib, cairo, pango, GTK or crypto library:
# `pallwick` is run many times a second by scripts and must start like a trivial program.
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
bad=$(printf '%s\n' "$needed" |
  grep -E '^lib(xcb|X|glib-|gobject-|gio-|gmodule-|gthread-|cairo|pango|gtk|gdk|crypto)' || true)
if [ -n "$bad" ]; then
  printf '%s needs libraries it must not load:\n%s\n' "$1" "$bad"
  exit 1
fi
printf '%s needs only:\n%s\n' "$1" "$needed"
