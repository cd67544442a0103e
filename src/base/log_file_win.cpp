// The log file's one write on Windows: an append that the system puts at
// the end of the file, whoever else appends, with the file shared so that
// the other program may move it aside meanwhile.
#include <windows.h>

#include "base/log_file.h"
#include "base/wide_win.h"

namespace mirovela {

Error appendToFile(const std::string& path, std::string_view bytes) {
  Error error;
  const std::wstring wide = widen(path, &error);
  if (error) return error;
  HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA,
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

}  // namespace mirovela
