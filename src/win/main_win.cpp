// The Windows process entry and the shell's system services on Windows
// (main/system.h): the profile folder is decided here.
#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/owners_win.h"
#include "base/path.h"
#include "base/system_win.h"
#include "base/wide_win.h"
#include "win/app_user_model_win.h"
#include "win/hresult_win.h"
#include "host/browser_host.h"
#include "main/main.h"
#include "main/shell.h"
#include "main/system.h"

namespace mirovela {
namespace {

using KnownFolderPathFn = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);

// The system's local application data folder; empty if it has none.
// Asked of shell32 only here, found in the system folder when needed:
// nearly every start is done with the variable alone, and loading shell32
// (and what it brings along) at every start costs time and memory.
std::string knownLocalAppData() {
  const ScopedModule shell(LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!shell) return {};
  const auto known = reinterpret_cast<KnownFolderPathFn>(
      reinterpret_cast<void*>(GetProcAddress(shell.get(), "SHGetKnownFolderPath")));
  // Freed also when the call failed.
  CoTaskText path;
  const HRESULT hr = known ? known(FOLDERID_LocalAppData, 0, nullptr, path.put()) : E_NOINTERFACE;
  return check(hr, path.get(), "SHGetKnownFolderPath: ") ? std::string() : narrow(path.get());
}

}  // namespace

std::string userDataFolder(std::string_view name) {
  // The system's folder is asked only when the variable does not do.
  const std::string variable = readEnvironmentVariable("LOCALAPPDATA").value_or(std::string());
  if (isAbsolutePath(variable)) return profileFolder(variable, {}, name);
  return profileFolder(variable, knownLocalAppData(), name);
}

Error createDirectories(std::string_view path) {
  // Parents first. Windows has no permission bits to give; the folder
  // inherits the access rights of the one it is made in.
  const Expected<std::wstring> checked = widenChecked(path);
  if (!checked) return Error::wrap("cannot create " + std::string(path), checked.error());
  const std::wstring& wide = *checked;
  if (wide.empty()) return Error::make("empty path");
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i != wide.size() && wide[i] != L'\\') continue;
    if (i == 0 || (i == 2 && wide[1] == L':')) continue;  // the root or a drive
    const std::wstring prefix = wide.substr(0, i);
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      if (i == wide.size()) return Error::make("cannot create " + std::string(path));
    }
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Error::make("cannot create " + std::string(path));
  return {};
}

}  // namespace mirovela

// The command line is ignored. The shell prepares the UI thread's COM
// apartment once its log file is open.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  mirovela::setAppUserModelId();
  mirovela::main();
  return 0;
}
