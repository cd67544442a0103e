// The log file's operations on Windows: a handle opened for appending
// only, so that the system puts every write at the end of the file whoever
// else appends, shared so that the other program may move or replace the
// file meanwhile; and the few file and folder calls of the rotation.
#include <windows.h>

#include "base/log_file.h"
#include "base/owners_win.h"
#include "base/wide_win.h"

namespace mirovela::logfs {
namespace {

bool attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  const Expected<std::wstring> wide = widenChecked(path);
  return wide && GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, data);
}

long long ticks(const FILETIME& t) {
  return static_cast<long long>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool identity(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(file, info);
}

}  // namespace

struct AppendFile::Native {
  ScopedHandle file;
};

AppendFile::AppendFile() = default;
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;

Expected<AppendFile> AppendFile::open(const std::string& path) {
  const Expected<std::wstring> wide = widenChecked(path);
  if (!wide) return wide.error();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
  auto native = std::make_unique<Native>();
  native->file =
      ScopedHandle(CreateFileW(wide->c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!native->file.valid()) return Error::make("cannot open " + path);
  AppendFile file;
  file.native_ = std::move(native);
  return file;
}

void AppendFile::close() { native_.reset(); }

Error AppendFile::append(std::string_view bytes) {
  if (!native_) return Error::make("the log file is not open");
  DWORD written = 0;
  const BOOL ok = WriteFile(native_->file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                            &written, nullptr);
  if (!ok || written != bytes.size()) return Error::make("cannot write the log file");
  return {};
}

bool AppendFile::size(std::uintmax_t* size) const {
  LARGE_INTEGER n{};
  if (!native_ || !GetFileSizeEx(native_->file.get(), &n)) return false;
  *size = static_cast<std::uintmax_t>(n.QuadPart);
  return true;
}

bool AppendFile::isAt(const std::string& path) const {
  const Expected<std::wstring> wide = widenChecked(path);
  if (!native_ || !wide) return false;
  // No access asked: only to read which file the path names.
  const ScopedHandle there(
      CreateFileW(wide->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION mine{}, other{};
  if (!there.valid() || !identity(native_->file.get(), &mine) || !identity(there.get(), &other))
    return false;
  return mine.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == other.nFileIndexHigh && mine.nFileIndexLow == other.nFileIndexLow;
}

bool makeFolder(const std::string& path) {
  const Expected<std::wstring> wide = widenChecked(path);
  return wide && CreateDirectoryW(wide->c_str(), nullptr);
}

bool secondsSinceWritten(const std::string& path, long long* seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributes(path, &data)) return false;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Tenths of microseconds, negative for a time in the future.
  *seconds = (ticks(now) - ticks(data.ftLastWriteTime)) / 10000000;
  return true;
}

bool removeEmptyFolder(const std::string& path) {
  // RemoveDirectoryW removes nothing but an empty folder.
  const Expected<std::wstring> wide = widenChecked(path);
  return wide && RemoveDirectoryW(wide->c_str());
}

bool moveFile(const std::string& from, const std::string& to) {
  const Expected<std::wstring> wide = widenChecked(from), wideTo = widenChecked(to);
  if (!wide || !wideTo) return false;
  if (MoveFileExW(wide->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // A file that another program has open cannot be replaced, even when it
  // shares deletion: the previous file often is, by the program that wrote
  // to it until this one moved it aside. Such a file can still be renamed
  // and deleted; it goes when that program lets go of it, at its next line,
  // which finds its file full and opens the new one.
  const Expected<std::wstring> aside =
      widenChecked(to + "." + std::to_string(GetCurrentProcessId()) + "." +
                   std::to_string(GetTickCount64()) + ".old");
  if (!aside) return false;
  if (!MoveFileExW(wideTo->c_str(), aside->c_str(), 0)) return false;
  DeleteFileW(aside->c_str());
  return MoveFileExW(wide->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace mirovela::logfs
