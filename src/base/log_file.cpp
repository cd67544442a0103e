#include "base/log_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace mirovela {
namespace {

namespace fs = std::filesystem;

fs::path fromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// A lock left behind by a program that ended while rotating would stop
// every later rotation; one this old is taken to be such a leftover.
constexpr auto kStaleLock = std::chrono::seconds(30);

// Holds the rotation lock while it lives, if it could take it.
class RotationLock {
 public:
  explicit RotationLock(fs::path path) : path_(std::move(path)) {
    std::error_code ec;
    held_ = fs::create_directory(path_, ec);
    if (held_ || ec) return;
    const auto made = fs::last_write_time(path_, ec);
    if (ec || fs::file_time_type::clock::now() - made < kStaleLock) return;
    fs::remove(path_, ec);
    held_ = fs::create_directory(path_, ec);
  }
  ~RotationLock() {
    std::error_code ec;
    if (held_) fs::remove(path_, ec);
  }
  RotationLock(const RotationLock&) = delete;
  RotationLock& operator=(const RotationLock&) = delete;
  bool held() const { return held_; }

 private:
  fs::path path_;
  bool held_ = false;
};

}  // namespace

LogFile::LogFile(std::string path, std::uintmax_t cap) : path_(std::move(path)), cap_(cap) {}

void LogFile::rotateIfFull() {
  const fs::path file = fromUtf8(path_);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size < cap_) return;
  // Another program rotating now leaves the file small, or soon will: this
  // line goes to the current file either way.
  RotationLock lock(fromUtf8(path_ + ".lock"));
  if (!lock.held()) return;
  const auto again = fs::file_size(file, ec);
  if (ec || again < cap_) return;
  const fs::path previous = fromUtf8(path_ + ".1");
  fs::remove(previous, ec);
  // May fail while the other program has the file open for its line; the
  // next line tries again.
  fs::rename(file, previous, ec);
}

Error LogFile::append(std::string_view text) {
  try {
    rotateIfFull();
  } catch (...) {
    // A rotation that cannot happen leaves the file growing, nothing worse.
  }
  return appendToFile(path_, text);
}

#if !defined(_WIN32)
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
#endif

}  // namespace mirovela
