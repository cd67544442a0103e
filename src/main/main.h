// The shell's entry routine.
#pragma once

namespace mirovela {

// Opens the log in the profile folder, then prepares the UI thread
// (startUiThread) and runs the shell on it; when it returns the process
// ends with status 0.
void main();

}  // namespace mirovela
