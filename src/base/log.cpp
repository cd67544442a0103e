#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "base/log_file.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace mirovela {

std::string formatLogLine(const std::tm& t, std::string_view text) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(prefix);
  line.append(text);
  line.push_back('\n');
  return line;
}

std::string hex32(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(value));
  return buf;
}

namespace {

struct FileLog {
  std::mutex lock;
  std::optional<LogFile> file;
};

FileLog& fileLog() {
  static auto* log = new FileLog;  // lives until the process ends
  return *log;
}

}  // namespace

void logToFolder(std::string_view folder) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/' && path.back() != '\\') {
#if defined(_WIN32)
    path.push_back('\\');
#else
    path.push_back('/');
#endif
  }
  path.append("mirovela.log");
  FileLog& log = fileLog();
  const std::lock_guard<std::mutex> hold(log.lock);
  log.file.emplace(std::move(path));
}

void logLine(std::string_view text) {
#if defined(_WIN32)
  // Lines end with a line feed alone, as everywhere else; the C runtime's
  // text mode would turn it into CR LF.
  static const bool binary = (_setmode(_fileno(stderr), _O_BINARY), true);
  (void)binary;
#endif
  std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  const std::string line = formatLogLine(local, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  FileLog& log = fileLog();
  const std::lock_guard<std::mutex> hold(log.lock);
  if (log.file) ignore(log.file->append(line));  // the log's own failure has nowhere to go
}

}  // namespace mirovela
