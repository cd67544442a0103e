// A modal error box on GTK, for the shell's notices.
#pragma once

#include <string_view>

namespace mirovela {

// Shows text under caption with one OK button and returns when the user
// dismisses it. Without a display the text goes to the log instead.
void showMessageBox(std::string_view text, std::string_view caption);

}  // namespace mirovela
