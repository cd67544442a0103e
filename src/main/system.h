// The few operating-system services the shell itself needs.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace mirovela {

// The variable's value, or the empty text when it is unset.
std::string environmentVariable(std::string_view name);

// The browser profile folder for the application `name`, in the user's
// per-user data folder of this platform.
std::string userDataFolder(std::string_view name);

// Creates the directory and its missing parents.
Error createDirectories(std::string_view path);

}  // namespace mirovela
