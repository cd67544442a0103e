// Windows pieces of the external opener that its tests look at directly.
//
// Windows only.
#pragma once

#include <string>

namespace mirovela {

// The system's text for an error code, in US English where the system has
// it, without the line break at its end; "winapi error #<code>" when the
// system has no text for it.
std::string systemMessage(unsigned long code);

}  // namespace mirovela
