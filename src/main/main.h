// The shell's entry routine and its error box.
#pragma once

#include <string_view>

namespace mirovela {

// Runs the shell on the UI thread; when it returns the process ends with
// status 0.
void main();

// A modal error box with no owner: the text, the caption, one OK button.
// Returns when the user dismisses it.
void message(std::string_view text, std::string_view caption);

}  // namespace mirovela
