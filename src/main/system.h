// The few operating-system services the shell itself needs; each platform
// provides them (host/platform.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace mirovela {

// The browser profile folder for the application `name`, in the user's
// per-user data folder of this platform.
std::string userDataFolder(std::string_view name);

// Creates the directory and its missing parents.
Error createDirectories(std::string_view path);

}  // namespace mirovela
