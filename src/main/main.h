// The shell's entry routine.
#pragma once

namespace mirovela {

// Runs the shell on the UI thread; when it returns the process ends with
// status 0.
void main();

}  // namespace mirovela
