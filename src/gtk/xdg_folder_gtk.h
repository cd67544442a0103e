// The base directory rule of the desktop (XDG): the folder a variable
// names, or the default under the home folder when the variable is unset,
// empty or relative (relative values are to be ignored, as the rule says).
//
// The GTK platform only.
#pragma once

#include <glib.h>

#include <string>

#include "gtk/owners_gtk.h"

namespace mirovela {

// Unsets each base-directory variable that holds a relative path, so that
// the libraries under the program (GTK, the engine, the graphics drivers'
// caches), which read them too, use their defaults as well instead of a
// folder under whatever the working folder is. Before any thread starts.
inline void dropRelativeXdgVariables() {
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                               "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = g_getenv(variable);
    if (value && !g_path_is_absolute(value)) g_unsetenv(variable);
  }
}

inline std::string xdgFolder(const char* variable, const char* underHome) {
  const char* value = g_getenv(variable);
  if (value && g_path_is_absolute(value)) return value;
  GCharPtr path(g_build_filename(g_get_home_dir(), underHome, nullptr));
  return path.get();
}

}  // namespace mirovela
