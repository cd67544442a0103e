// The log file: every log line also goes to "mirovela.log" in the profile
// folder, since a program of the Windows GUI subsystem has no standard
// error a user could hand to support.
//
// The file is capped: a line that finds it at the cap or above first moves
// it to "mirovela.log.1" (replacing the previous one), so at most the
// current file and the one before it are kept. Two windows may share one
// profile: each line is opened, appended in one write and closed, so each
// program sees the other's rotation at its next line; a rotation happens
// under a lock (a folder made beside the file, which only one program can
// make) and checks the size again once it holds it, so two programs never
// rotate the same file twice. A failure to write changes nothing in what
// the program does.
//
// Portable: no platform headers here (the one write is platform code).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace mirovela {

class LogFile {
 public:
  static constexpr std::uintmax_t kCap = 1024 * 1024;

  // path: the file, UTF-8. cap: the size at which it is moved aside.
  explicit LogFile(std::string path, std::uintmax_t cap = kCap);

  // Appends text (one or more whole lines), after moving a full file aside.
  Error append(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  void rotateIfFull();

  std::string path_;
  std::uintmax_t cap_;
};

// The file operations beneath the log file, one implementation per
// platform. Paths are UTF-8.
namespace logfs {

// Appends bytes to the file, creating it, in one write that lands at the
// end of the file even when another process appends too. The file stays
// open only for the call, and others may move or delete it meanwhile.
Error appendToFile(const std::string& path, std::string_view bytes);

// The file's size; false when it cannot be read (it does not exist).
bool fileSize(const std::string& path, std::uintmax_t* size);

// Makes the folder; false when it exists already or cannot be made.
bool makeFolder(const std::string& path);
// Seconds since the folder or file was last written; false when unknown.
bool secondsSinceWritten(const std::string& path, long long* seconds);
void removeFolder(const std::string& path);
// Moves from to to, replacing to; false when it could not.
bool moveFile(const std::string& from, const std::string& to);

}  // namespace logfs

}  // namespace mirovela
