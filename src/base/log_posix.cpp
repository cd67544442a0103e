// The log's POSIX half: local time and standard error.
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"

namespace mirovela::logsys {

std::tm localTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

void writeStandardError(std::string_view line) {
  // One write, not the C library's buffer: two threads' lines never mix.
  while (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

char pathSeparator() { return '/'; }

}  // namespace mirovela::logsys
