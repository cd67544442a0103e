// The rules behind the external opener that do not need Windows: which
// addresses it refuses, how it finds "rundll32" on the search path, and how
// it writes the command line. The Windows side (opener_win.cpp) supplies the
// environment, the current directory and the file system through the
// inputs below, so every rule here runs the same natively as on Windows.
//
// Portable: no platform headers here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace mirovela::opener {

// The program and entry that hand an address to the system's handler.
inline constexpr std::string_view kProgram = "rundll32";
inline constexpr std::string_view kEntry = "url.dll,FileProtocolHandler";

// "rundll32", "url.dll,FileProtocolHandler", address.
std::vector<std::string> argumentVector(std::string address);

// url.dll,FileProtocolHandler opens whatever it is given, programs
// included, so an address that names something on this machine or on a
// share would let any script in the page start a program. This refuses,
// after dropping what a URL parser drops (leading spaces and control
// characters, and tabs and line breaks anywhere):
//   - the "file:" scheme, in any letter case;
//   - a single letter and ':' ("C:\x", "C:/x", "C:x"): a drive, never a
//     scheme;
//   - a text that starts with '\' or '/' (a share "\\server\x", "//server/x"
//     in any mix of slashes, or a rooted path on the current drive);
//   - a text with no scheme at all ("calc", "..\x.exe", "example.com"),
//     which the handler would take as a file name.
// The empty text (or one with nothing but what is dropped) passes, as does
// every other scheme.
Error refuseLocalFile(std::string_view address);

// What the file system says about one path.
struct FileInfo {
  bool exists = false;
  bool isDirectory = false;
};

struct LookupInputs {
  // The value of an environment variable, or nullopt when it is unset
  // (which is not the same as empty).
  std::function<std::optional<std::string>(std::string_view name)> env;
  // The current working directory (absolute).
  std::string currentDirectory;
  std::function<FileInfo(const std::string& path)> fileInfo;
  // Optional: whether two existing files are one (e.g. by file identity).
  // The lookup already treats paths that are equal after cleaning, in any
  // letter case, as the same file; this may add more.
  std::function<bool(const std::string& a, const std::string& b)> sameFile;
};

// The items of a PATH value: split at ';' outside double quotes, the quotes
// removed, empty items skipped.
std::vector<std::string> splitPathList(std::string_view value);

// The executable extensions from a PATHEXT value: lower-cased, a leading
// '.' added where missing, empty items dropped. Unset, empty or nothing
// left gives ".com", ".exe", ".bat", ".cmd".
std::vector<std::string> executableExtensions(const std::optional<std::string>& pathext);

// True for "C:\..." or "C:/..." and for a share "\\server\share...".
bool isAbsolutePath(std::string_view path);

// Finds the program file for a bare name (no directory, no extension) the
// way the system's command search does, but refusing a match that only the
// current directory or a relative PATH entry supplies. The current
// directory is searched first unless "NoDefaultCurrentDirectoryInExePath"
// is set (to anything, even empty). Returns the full path, or sets *error
// to `exec: "<name>": <reason>` and returns the empty text.
std::string findProgram(std::string_view name, const LookupInputs& inputs, Error* error);

// One argument written by the convention that CommandLineToArgvW undoes.
std::string quoteArgument(std::string_view argument);

// The arguments quoted and joined by single spaces.
std::string commandLine(const std::vector<std::string>& arguments);

}  // namespace mirovela::opener
