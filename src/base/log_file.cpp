#include "base/log_file.h"

#include <chrono>
#include <thread>
#include <utility>

namespace mirovela {
namespace {

// How long a line that would take the file past twice the cap waits for
// another program's rotation before rotating anyway.
constexpr int kLockTries = 10;
constexpr auto kLockPause = std::chrono::milliseconds(20);

// Holds the rotation lock while it lives, if it could take it.
class RotationLock {
 public:
  explicit RotationLock(std::string path) : path_(std::move(path)) { take(); }
  ~RotationLock() {
    if (made_) logfs::removeEmptyFolder(path_);
  }
  RotationLock(const RotationLock&) = delete;
  RotationLock& operator=(const RotationLock&) = delete;

  bool held() const { return held_; }

  // Tries again, a few times with a pause, while another program holds it.
  void waitBounded() {
    for (int i = 0; i < kLockTries && !held_; ++i) {
      std::this_thread::sleep_for(kLockPause);
      take();
    }
  }

 private:
  void take() {
    if (logfs::makeFolder(path_)) {
      held_ = made_ = true;
      return;
    }
    long long age = 0;
    if (!logfs::secondsSinceWritten(path_, &age)) {
      // Gone meanwhile: the other program's rotation is over.
      held_ = made_ = logfs::makeFolder(path_);
      return;
    }
    if (age >= 0 && age <= LogFile::kStaleLockSeconds) return;  // another program's, now
    // A leftover. Only an empty folder is what a program of ours makes:
    // that one is made again, anything else is used as it stands.
    if (logfs::removeEmptyFolder(path_)) {
      held_ = made_ = logfs::makeFolder(path_);
    } else {
      held_ = true;
    }
  }

  std::string path_;
  bool held_ = false;
  bool made_ = false;
};

}  // namespace

LogFile::LogFile(std::string path, std::uintmax_t cap) : path_(std::move(path)), cap_(cap) {}

void LogFile::rotate(std::uintmax_t size, std::size_t incoming) {
  RotationLock lock(path_ + ".lock");
  if (!lock.held()) {
    // Another program is rotating now and leaves the file small, or soon
    // will: this line goes to the current file, as long as that keeps it
    // within twice the cap.
    if (size + incoming <= 2 * cap_) return;
    lock.waitBounded();
  }
  // Another program may have moved this file aside already: then the file
  // at the path is its new one, which is opened, not moved.
  const bool ours = file_.isAt(path_);
  file_.close();
  // May fail (the disk, another program's handle without sharing): the
  // next line tries again.
  if (ours) (void)logfs::moveFile(path_, path_ + ".1");
}

Error LogFile::append(std::string_view text) {
  if (!file_.isOpen()) {
    Expected<logfs::AppendFile> opened = logfs::AppendFile::open(path_);
    if (!opened) return opened.error();
    file_ = std::move(*opened);
  }
  std::uintmax_t size = 0;
  if (file_.size(&size) && size >= cap_) {
    try {
      rotate(size, text.size());
    } catch (...) {
      // A rotation that cannot happen leaves the file growing, nothing worse.
    }
    if (!file_.isOpen()) {
      Expected<logfs::AppendFile> opened = logfs::AppendFile::open(path_);
      if (!opened) return opened.error();
      file_ = std::move(*opened);
    }
  }
  return file_.append(text);
}

}  // namespace mirovela
