// The GTK/WebKitGTK platform of the host core. It provides, for
// host/platform.h:
//   prepareUiThread       GTK's start on the display
//   createPlatformWindow  a GTK 3 window with a WebKitGTK 4.1 view, its
//                         profile and cache folders, the transport script
//                         and the script message handler in a script world
//                         of its own
//   platformNotice        the engine's notice (engine_notice.h, portable)
//   showNotice            a GtkMessageDialog (message_box_gtk)
//   endProcess            std::_Exit
// and, beside it in this folder, launchExternal (opener_gtk.cpp: GIO),
// userDataFolder and createDirectories (main_gtk.cpp: $XDG_DATA_HOME/<name>)
// and the process entry (main_gtk.cpp).
//
// Linux only. Everything runs on the UI thread except PlatformWindow::wake.
#pragma once

#include "host/platform.h"
