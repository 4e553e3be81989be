// Owning handles for what GLib and the libraries on it hand over, one for each way a thing is
// given back.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>

namespace pallwick::platform::glib {

struct Unref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
// A GObject of any kind.
template <class T> using Owned = std::unique_ptr<T, Unref>;

struct Free {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using Text = std::unique_ptr<gchar, Free>;

struct FreeStrings {
    void operator()(gchar** list) const noexcept { g_strfreev(list); }
};
// A null-ended list of texts.
using Texts = std::unique_ptr<gchar*, FreeStrings>;

struct FreeError {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, FreeError>;

struct FreeKeyFile {
    void operator()(GKeyFile* file) const noexcept { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, FreeKeyFile>;

} // namespace pallwick::platform::glib
