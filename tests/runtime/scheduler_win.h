// Runs the test runtime's deferred work from the calling thread's message
// loop, the way the real runtime delivers its completions and events:
// never inside the call that asked for them.
//
// Windows only.
#pragma once

#include <windows.h>

#include <functional>

namespace mirovela::fake {

// Queues task to run from the message loop of the thread that first used
// the scheduler: at its next turn when delayMs is 0, after delayMs otherwise.
void runLater(unsigned delayMs, std::function<void()> task);

// Runs task in the turn being served, after the work already queued for it
// and before anything posted meanwhile (a reply's wake-up); at once when
// no turn is being served. Same-turn work that queues more runs as a loop,
// however long the chain.
void runThisTurn(std::function<void()> task);

// The runtime's message-only window, or nullptr before the first runLater.
HWND schedulerWindow();

}  // namespace mirovela::fake
