// The log's Windows half: local time and standard error through the C
// runtime.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <ctime>

#include "base/log.h"

namespace mirovela::logsys {

std::tm localTime(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

void writeStandardError(std::string_view line) {
  // Lines end with a line feed alone, as everywhere else; the C runtime's
  // text mode would turn it into CR LF.
  static const bool binary = (_setmode(_fileno(stderr), _O_BINARY), true);
  (void)binary;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

char pathSeparator() { return '\\'; }

}  // namespace mirovela::logsys
