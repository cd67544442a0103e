#include "win/app_user_model_win.h"

#include <windows.h>

#include <cwchar>

namespace mirovela {

namespace {

using SetAppIdFn = HRESULT(WINAPI*)(PCWSTR);

}  // namespace

void setAppUserModelId() noexcept {
  // Started from the Start-menu shortcut or a pin, the shell has handed the
  // shortcut's AppUserModelID over already (STARTF_TITLEISAPPID, the id in
  // lpTitle), and the process has it: loading shell32 (and what it brings
  // along) would then cost every such start for nothing. Only a program
  // started otherwise, from its folder or a download, asks shell32.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  if ((startup.dwFlags & STARTF_TITLEISAPPID) && startup.lpTitle &&
      std::wcscmp(startup.lpTitle, kAppUserModelId) == 0)
    return;
  // Kept loaded: Microsoft's loader, mapped next, imports shell32 too, and
  // letting it go here would only have it loaded a second time.
  HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!shell) return;
  const auto set = reinterpret_cast<SetAppIdFn>(
      reinterpret_cast<void*>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")));
  if (set) (void)set(kAppUserModelId);
}

}  // namespace mirovela
