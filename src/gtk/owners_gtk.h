// Owners for what GLib, GTK and WebKitGTK hand over, all in one place, so
// that every reference the GTK side takes is given back on every path: a
// GObject reference, memory from g_malloc, a GError, and the boxed types
// of WebKitGTK that keep a count of their own (a user script, a security
// origin, a script message's reply). One deleter per kind; each owner is a
// std::unique_ptr with it.
//
// Linux only.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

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

// WebKitGTK's counted boxed types: not GObjects, each with its own unref.
struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct SecurityOriginUnref {
  void operator()(WebKitSecurityOrigin* origin) const { webkit_security_origin_unref(origin); }
};
using SecurityOriginPtr = std::unique_ptr<WebKitSecurityOrigin, SecurityOriginUnref>;

struct ScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};
using ScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyUnref>;

}  // namespace mirovela
