// Windows path joining, done lexically so it behaves the same wherever the
// program is built and tested.
//
// Portable: no platform headers here.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace mirovela {

// Joins the non-empty elements with a backslash and cleans the result:
// "/" becomes "\", repeated separators collapse, "." elements vanish, ".."
// removes the element before it, and no trailing separator remains. A
// volume ("C:", "\\server\share") is kept as it is. All elements empty
// gives the empty text.
std::string joinPath(std::initializer_list<std::string_view> elements);

// Lexical clean-up of one Windows path, by the rules above.
std::string cleanPath(std::string_view path);

// True for a path that names the same place whatever the current folder
// and drive: a drive and a separator ("C:\x"), or "\\server\share".
bool isAbsolutePath(std::string_view path);

}  // namespace mirovela
