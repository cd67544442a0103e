// The Linux process entry and the shell's system services on Linux
// (main/system.h): the profile folder is decided here.
#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/browser_host.h"
#include "gtk/owners_gtk.h"
#include "gtk/xdg_folder_gtk.h"
#include "main/main.h"
#include "main/system.h"

namespace mirovela {

std::string userDataFolder(std::string_view name) {
  GCharPtr folder(g_build_filename(xdgFolder("XDG_DATA_HOME", ".local/share").c_str(),
                                   std::string(name).c_str(), nullptr));
  return folder.get();
}

Error createDirectories(std::string_view path) {
  const std::string folder(path);
  if (folder.empty()) return Error::make("empty path");
  // The profile holds cookies: for the user alone.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return Error::make("cannot create " + folder + ": " + std::strerror(errno));
  return {};
}

}  // namespace mirovela

// The command line is ignored. The program's name (for the window's class,
// which desktop entries match) is that of its file.
int main(int, char**) {
  mirovela::GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
  mirovela::GCharPtr name(g_path_get_basename(self ? self.get() : "mirovela"));
  g_set_prgname(name.get());
  mirovela::main();
  return 0;
}
