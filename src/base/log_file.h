// The log file: every log line also goes to "mirovela.log" in the profile
// folder, since a program of the Windows GUI subsystem has no standard
// error a user could hand to support.
//
// The file stays open for appending, so a line costs one write; its size
// is read from the open file. A line that finds the file at the cap or
// above first moves it to "mirovela.log.1" (replacing the previous one),
// so at most the current file and the one before it are kept.
//
// Two windows may share one profile, and so the file. Every write lands at
// the end of the file whoever else appends, in one piece. A rotation
// happens under a lock, a folder made beside the file that only one
// program can make, and only when the path still names the file this
// program has open: a program whose file another one moved aside finds it
// full (it was moved because it was), and at the lock sees the new file in
// its place and opens that instead of moving it too, so no file is ever
// rotated twice. A lock that is older than a limit, or dated in the future,
// is a leftover and is taken over: an empty folder (what the program makes)
// is made again; anything else of that name is not ours and is left as it
// is. While another program holds the lock the line goes to the current
// file, unless it would take the file past twice the cap: then, after a
// bounded wait for the lock, the file is rotated anyway. A failure to write
// changes nothing in what the program does.
//
// Portable: no platform headers here (the file operations are in
// log_file_posix.cpp and log_file_win.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace mirovela {

// The file operations beneath the log file, one implementation per
// platform. Paths are UTF-8.
namespace logfs {

// A file open for appending, shared so that other programs may append to
// it, move it or delete it meanwhile.
class AppendFile {
 public:
  AppendFile();
  ~AppendFile();
  AppendFile(AppendFile&&) noexcept;
  AppendFile& operator=(AppendFile&&) noexcept;

  // Opens the file, creating it.
  static Expected<AppendFile> open(const std::string& path);

  bool isOpen() const { return native_ != nullptr; }
  void close();
  // One write that lands whole at the end of the file, even when another
  // program appends too; an error when not all of it was written.
  Error append(std::string_view bytes);
  // The open file's size; false when it cannot be read.
  bool size(std::uintmax_t* size) const;
  // Whether path names this very file, not one put in its place.
  bool isAt(const std::string& path) const;

  struct Native;  // the platform's handle

 private:
  std::unique_ptr<Native> native_;
};

// Makes the folder; false when it exists already or cannot be made.
bool makeFolder(const std::string& path);
// Seconds since the folder or file was last written, negative when it is
// dated in the future; false when it does not exist.
bool secondsSinceWritten(const std::string& path, long long* seconds);
// Removes the folder if it is an empty folder, and nothing else.
bool removeEmptyFolder(const std::string& path);
// Moves from to to, replacing to; false when it could not.
bool moveFile(const std::string& from, const std::string& to);

}  // namespace logfs

class LogFile {
 public:
  static constexpr std::uintmax_t kCap = 1024 * 1024;
  // A lock older than this is a leftover of a program that ended while
  // rotating.
  static constexpr long long kStaleLockSeconds = 30;

  // path: the file, UTF-8. cap: the size at which it is moved aside.
  explicit LogFile(std::string path, std::uintmax_t cap = kCap);

  // Appends text (one or more whole lines), after moving a full file aside.
  Error append(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  void rotate(std::uintmax_t size, std::size_t incoming);

  std::string path_;
  std::uintmax_t cap_;
  logfs::AppendFile file_;
};

}  // namespace mirovela
