#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "base/log_file.h"

namespace mirovela {

std::string cutText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  if (maxBytes < kLogCutMark.size()) return {};
  std::size_t end = maxBytes - kLogCutMark.size();
  // Back to the first byte of the character the cut falls in: at most three
  // continuation bytes (10xxxxxx) precede it.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i)
    --end;
  std::string cut(text.substr(0, end));
  cut.append(kLogCutMark);
  return cut;
}

std::string formatLogLine(const std::tm& t, std::string_view text) {
  char prefix[32];
  const int n =
      std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                    t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(prefix, n > 0 ? static_cast<std::size_t>(n) : 0);
  line.append(cutText(text, kMaxLogLine - line.size() - 1));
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
  if (!path.empty() && path.back() != '/' && path.back() != '\\')
    path.push_back(logsys::pathSeparator());
  path.append("mirovela.log");
  FileLog& log = fileLog();
  const std::lock_guard<std::mutex> hold(log.lock);
  log.file.emplace(std::move(path));
}

void logLine(std::string_view text) {
  const std::string line = formatLogLine(logsys::localTime(std::time(nullptr)), text);
  logsys::writeStandardError(line);
  FileLog& log = fileLog();
  const std::lock_guard<std::mutex> hold(log.lock);
  if (log.file) ignore(log.file->append(line));  // the log's own failure has nowhere to go
}

}  // namespace mirovela
