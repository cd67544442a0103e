// The window and browser settings that BrowserHost::create takes. The host
// reads them during create and keeps no reference to the record.
//
// Portable: no platform headers here.
#pragma once

#include <cstdint>
#include <string>

namespace mirovela {

struct HostOptions {
  std::string title;            // the caption, never changed afterwards
  std::uint32_t width = 0;      // outer width; 0 means 640
  std::uint32_t height = 0;     // outer height; 0 means 480
  bool icon = false;            // the program's own icon (the platform knows where it is)
  bool centerOnScreen = false;  // else the system places the window
  std::string userDataFolder;   // the browser profile (main/system.h)
  bool focusBrowserOnActivate = false;
  bool developerFeatures = false;  // developer tools and default context menu
  // The application's domain. Pages under it are the application's own:
  // they may read the clipboard without a prompt and call bound native
  // functions; every other page may do neither.
  std::string homeDomain;
};

}  // namespace mirovela
