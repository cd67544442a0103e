#include "base/log.h"

#include <string>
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

namespace {

// Fixed-width digits by hand: the printf family would bring mingw-w64's
// whole formatter (about 20 KB) into the Windows program for two formats.
void appendDigits(std::string& out, unsigned value, int width) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 10);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

unsigned nonNegative(int value) { return value < 0 ? 0u : static_cast<unsigned>(value); }

}  // namespace

std::string formatLogLine(const std::tm& t, std::string_view text) {
  std::string line;
  line.reserve(20 + text.size() + 1);
  appendDigits(line, nonNegative(t.tm_year + 1900), 4);
  line.push_back('/');
  appendDigits(line, nonNegative(t.tm_mon + 1), 2);
  line.push_back('/');
  appendDigits(line, nonNegative(t.tm_mday), 2);
  line.push_back(' ');
  appendDigits(line, nonNegative(t.tm_hour), 2);
  line.push_back(':');
  appendDigits(line, nonNegative(t.tm_min), 2);
  line.push_back(':');
  appendDigits(line, nonNegative(t.tm_sec), 2);
  line.push_back(' ');
  line.append(cutText(text, kMaxLogLine - line.size() - 1));
  line.push_back('\n');
  return line;
}

std::string hex32(std::uint32_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kHex[value & 0xf];
  return out;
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
