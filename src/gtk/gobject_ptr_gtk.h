// Owners for GLib memory and GObject references, so that every reference
// the GTK side takes is given back on every path.
#pragma once

#include <glib-object.h>

#include <memory>

namespace mirovela {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference to a GObject of type T.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a constructor's result).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own to an object owned elsewhere.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Memory from g_malloc (g_strdup, g_build_filename, ...).
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace mirovela
