// Starting a program that this one never waits for: its window hidden, its
// standard input, output and error on NUL, and no other handle of this
// process passed on (the program holds browser handles that no other
// program should get).
//
// Windows only.
#pragma once

#include <string>

#include "base/error.h"

namespace mirovela {

// Starts `program` (a full path; nothing is looked up) with `commandLine`
// exactly as given: it is neither quoted nor split here. No error: the
// process exists, and its handles are already released. Otherwise
// "cannot start <program>: <the system's reason>".
Error startHidden(const std::string& program, const std::string& commandLine);

}  // namespace mirovela
