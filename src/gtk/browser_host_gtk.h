// The GTK/WebKitGTK edge of the host core. It provides, for host/edge.h:
//   prepareUiThread  GTK's start on the display
//   createEdge       a GTK 3 window with a WebKitGTK 4.1 view, its profile
//                    and cache folders, the transport script and the
//                    script message handler in a script world of its own
//   edgeNotice       the engine's notice (engine_notice.h, portable)
//   showNotice       a GtkMessageDialog (message_box_gtk)
//   endProcess       std::_Exit
// and, beside it in this folder, launchExternal (opener_gtk.cpp: GIO) and
// userDataFolder (main_gtk.cpp: $XDG_DATA_HOME/<name>).
//
// Linux only. Everything runs on the UI thread except Edge::wake.
#pragma once

#include "host/edge.h"
