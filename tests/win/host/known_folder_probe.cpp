// The Windows entry's profile folder (userDataFolder of main_win.cpp) when
// the system's known-folder call answers oddly. The probe stands in for
// shell32's SHGetKnownFolderPath by catching the program's own
// GetProcAddress (its import slot in this image), and answers as its
// argument says:
//   known_folder_probe.exe null|empty|relative|failed|absolute
// It writes to standard error:
//   asked=<1 once the stand-in was called>
//   folder=<the profile folder>
#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "../support/import_slot.h"
#include "main/system.h"

namespace {

using GetProcFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcFn realGetProcAddress = nullptr;
std::string mode;
bool asked = false;

PWSTR taskText(const wchar_t* text) {
  const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text, bytes);
  return copy;
}

HRESULT WINAPI knownFolder(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path) {
  asked = true;
  *path = nullptr;
  if (mode == "null") return S_OK;
  if (mode == "empty") *path = taskText(L"");
  if (mode == "relative") *path = taskText(L"AppData\\Local");
  if (mode == "absolute") *path = taskText(L"C:\\known\\Local");
  return mode == "failed" ? E_FAIL : S_OK;
}

FARPROC WINAPI getProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<ULONG_PTR>(name) > 0xffff && std::strcmp(name, "SHGetKnownFolderPath") == 0)
    return reinterpret_cast<FARPROC>(&knownFolder);
  return realGetProcAddress(module, name);
}

// Puts getProcAddress into this image's import slot of kernel32's
// GetProcAddress, through which the entry's code calls it.
bool catchGetProcAddress() {
  realGetProcAddress = reinterpret_cast<GetProcFn>(mirovela::test::swapImportSlot(
      "kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&getProcAddress)));
  return realGetProcAddress != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  mode = argv[1];
  if (!catchGetProcAddress()) {
    std::fprintf(stderr, "cannot catch GetProcAddress\n");
    return 3;
  }
  const std::string folder = mirovela::userDataFolder("Mirovela");
  std::fprintf(stderr, "asked=%d\nfolder=%s\n", asked ? 1 : 0, folder.c_str());
  return 0;
}
