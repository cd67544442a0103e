// The question put to the user when the page has been busy for a while
// (host/busy_page.h): wait, or reload the page. MessageBoxW cannot name its
// buttons, and the program carries no manifest (so no TaskDialog), so it is
// a small dialog of its own, made from a template in memory, owned by the
// main window, with the two French buttons ("Attendre" first and default).
//
// Modal, but it stops nothing: its loop still hands the main window its
// wake-up message, from which the host's queued work runs.
//
// Windows only. UI thread.
#pragma once

#include <windows.h>

#include <functional>

#include "host/busy_page.h"

namespace mirovela {

// Asks, owned by owner, and returns the user's answer. stillBusy is polled
// while the question is up: once it says the page answers again, the
// question closes by itself as a wait. A question that cannot be shown
// waits too.
BusyAnswer askAboutBusyPage(HWND owner, std::string_view caption,
                            const std::function<bool()>& stillBusy);

}  // namespace mirovela
