// The log file's operations on POSIX systems: a descriptor opened with
// O_APPEND, so that every write lands at the end whoever else appends, and
// the few file and folder calls of the rotation.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log_file.h"

namespace mirovela::logfs {

struct AppendFile::Native {
  int fd = -1;
  ~Native() {
    if (fd >= 0) ::close(fd);
  }
};

AppendFile::AppendFile() = default;
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

Expected<AppendFile> AppendFile::open(const std::string& path) {
  auto native = std::make_unique<Native>();
  // The log may name addresses and folders of the user's: for the user alone.
  native->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (native->fd < 0) return Error::make("cannot open " + path + ": " + std::strerror(errno));
  AppendFile file;
  file.native_ = std::move(native);
  return file;
}

void AppendFile::close() { native_.reset(); }

Error AppendFile::append(std::string_view bytes) {
  if (!native_) return Error::make("the log file is not open");
  ssize_t n = 0;
  do {
    n = ::write(native_->fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::make(std::string("cannot write the log file: ") + std::strerror(errno));
  if (static_cast<std::size_t>(n) != bytes.size())
    return Error::make("cannot write the log file: a short write");
  return {};
}

bool AppendFile::size(std::uintmax_t* size) const {
  struct stat st {};
  if (!native_ || ::fstat(native_->fd, &st) != 0) return false;
  *size = static_cast<std::uintmax_t>(st.st_size);
  return true;
}

bool AppendFile::isAt(const std::string& path) const {
  struct stat mine {
  }, there{};
  if (!native_ || ::fstat(native_->fd, &mine) != 0 || ::stat(path.c_str(), &there) != 0)
    return false;
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

bool makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

bool secondsSinceWritten(const std::string& path, long long* seconds) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  *seconds = static_cast<long long>(now.tv_sec) - static_cast<long long>(st.st_mtim.tv_sec);
  return true;
}

bool removeEmptyFolder(const std::string& path) {
  // rmdir removes nothing but an empty folder.
  return ::rmdir(path.c_str()) == 0;
}

bool moveFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;  // replaces to
}

}  // namespace mirovela::logfs
