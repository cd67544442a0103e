// The log file's operations on Windows: an append that the system puts at
// the end of the file, whoever else appends, with the file shared so that
// the other program may move it aside meanwhile; and the few file and
// folder calls of the rotation.
#include <windows.h>

#include "base/log_file.h"
#include "base/wide_win.h"

namespace mirovela::logfs {
namespace {

bool attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  const Expected<std::wstring> wide = widenChecked(path);
  return wide && GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, data);
}

ULONGLONG ticks(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

Error appendToFile(const std::string& path, std::string_view bytes) {
  const Expected<std::wstring> wide = widenChecked(path);
  if (!wide) return wide.error();
  HANDLE file = CreateFileW(wide->c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error::make("cannot open " + path);
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != bytes.size()) return Error::make("cannot write " + path);
  return {};
}

bool fileSize(const std::string& path, std::uintmax_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributes(path, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  *size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool makeFolder(const std::string& path) {
  return CreateDirectoryW(widenBestEffort(path).c_str(), nullptr);
}

bool secondsSinceWritten(const std::string& path, long long* seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributes(path, &data)) return false;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG written = ticks(data.ftLastWriteTime), at = ticks(now);
  *seconds = at > written ? static_cast<long long>((at - written) / 10000000ull) : 0;
  return true;
}

void removeFolder(const std::string& path) { RemoveDirectoryW(widenBestEffort(path).c_str()); }

bool moveFile(const std::string& from, const std::string& to) {
  return MoveFileExW(widenBestEffort(from).c_str(), widenBestEffort(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING);
}

}  // namespace mirovela::logfs
