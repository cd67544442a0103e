// The opener's launcher on Linux: hands an address, once the allowed-scheme
// rule has passed it, to the desktop's default handler for its scheme
// through GIO. The handler is started detached (GLib reaps it), its
// standard streams on /dev/null and none of our other descriptors open in
// it.
#include "main/opener.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "gtk/owners_gtk.h"

namespace mirovela {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string schemeOf(const std::string& address) { return address.substr(0, address.find(':')); }

}  // namespace

Error launchExternal(const std::string& address) {
  const std::string scheme = schemeOf(address);
  GObjectPtr<GAppInfo> handler = adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
  if (!handler) return Error::make("no application opens " + scheme + ": addresses");

  GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
  GError* raw = nullptr;
  bool started = false;
  if (G_IS_DESKTOP_APP_INFO(handler.get())) {
    Descriptor nul(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nul.get() < 0) return Error::make("cannot open /dev/null");
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib reaps the handler itself;
    // without G_SPAWN_LEAVE_DESCRIPTORS_OPEN, it closes every descriptor
    // above the three standard ones in the child.
    started = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(handler.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        nullptr, nullptr, nul.get(), nul.get(), nul.get(), &raw);
  } else {
    started = g_app_info_launch_uris(handler.get(), &uris, nullptr, &raw);
  }
  GErrorPtr error(raw);
  if (!started) {
    return Error::make("cannot start " + std::string(g_app_info_get_name(handler.get())) + ": " +
                       (error ? error->message : "unknown error"));
  }
  return {};
}

}  // namespace mirovela
