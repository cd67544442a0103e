// Starting a program that this one never waits for: its standard input,
// output and error on NUL, and no other handle of this process passed on
// (the program holds browser handles that no other program should get).
//
// Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"

namespace mirovela {

// How the started program is to show its first window.
enum class ShowState {
  hidden,  // SW_HIDE
  normal,  // SW_SHOWNORMAL
};

// The system's CreateProcessW, or a stand-in that a test puts in its place.
using CreateProcessFunction = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                            LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                            LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// Starts `program` (a full path; nothing is looked up) with `commandLine`
// exactly as given: it is neither quoted nor split here. No error: the
// process exists, and its handles are already released. Otherwise
// "cannot start <program>: <the system's reason>".
Error startDetached(const std::string& program, const std::string& commandLine, ShowState show,
                    CreateProcessFunction createProcess = &CreateProcessW);

}  // namespace mirovela
