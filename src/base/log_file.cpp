#include "base/log_file.h"

#include <utility>

#if !defined(_WIN32)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#endif

namespace mirovela {
namespace {

// A lock left behind by a program that ended while rotating would stop
// every later rotation; one this old is taken to be such a leftover.
constexpr long long kStaleLockSeconds = 30;

// Holds the rotation lock while it lives, if it could take it.
class RotationLock {
 public:
  explicit RotationLock(std::string path) : path_(std::move(path)) {
    held_ = logfs::makeFolder(path_);
    if (held_) return;
    long long age = 0;
    if (!logfs::secondsSinceWritten(path_, &age) || age < kStaleLockSeconds) return;
    logfs::removeFolder(path_);
    held_ = logfs::makeFolder(path_);
  }
  ~RotationLock() {
    if (held_) logfs::removeFolder(path_);
  }
  RotationLock(const RotationLock&) = delete;
  RotationLock& operator=(const RotationLock&) = delete;
  bool held() const { return held_; }

 private:
  std::string path_;
  bool held_ = false;
};

}  // namespace

LogFile::LogFile(std::string path, std::uintmax_t cap) : path_(std::move(path)), cap_(cap) {}

void LogFile::rotateIfFull() {
  std::uintmax_t size = 0;
  if (!logfs::fileSize(path_, &size) || size < cap_) return;
  // Another program rotating now leaves the file small, or soon will: this
  // line goes to the current file either way.
  RotationLock lock(path_ + ".lock");
  if (!lock.held()) return;
  if (!logfs::fileSize(path_, &size) || size < cap_) return;
  // May fail while the other program has the file open for its line; the
  // next line tries again.
  (void)logfs::moveFile(path_, path_ + ".1");
}

Error LogFile::append(std::string_view text) {
  try {
    rotateIfFull();
  } catch (...) {
    // A rotation that cannot happen leaves the file growing, nothing worse.
  }
  return logfs::appendToFile(path_, text);
}

#if !defined(_WIN32)
namespace logfs {
namespace {

namespace fs = std::filesystem;

fs::path fromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

Error appendToFile(const std::string& path, std::string_view bytes) {
  // "a" opens with O_APPEND: each write lands at the current end.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) return Error::make("cannot open " + path);
  // One buffer for the whole text, written by fclose in one go.
  std::setvbuf(file, nullptr, _IOFBF, bytes.size() + 1);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return Error::make("cannot write " + path);
  return {};
}

bool fileSize(const std::string& path, std::uintmax_t* size) {
  std::error_code ec;
  const auto n = fs::file_size(fromUtf8(path), ec);
  if (ec) return false;
  *size = n;
  return true;
}

bool makeFolder(const std::string& path) {
  std::error_code ec;
  return fs::create_directory(fromUtf8(path), ec) && !ec;
}

bool secondsSinceWritten(const std::string& path, long long* seconds) {
  std::error_code ec;
  const auto written = fs::last_write_time(fromUtf8(path), ec);
  if (ec) return false;
  *seconds =
      std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written)
          .count();
  return true;
}

void removeFolder(const std::string& path) {
  std::error_code ec;
  fs::remove(fromUtf8(path), ec);
}

bool moveFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(fromUtf8(from), fromUtf8(to), ec);  // replaces to
  return !ec;
}

}  // namespace logfs
#endif

}  // namespace mirovela
