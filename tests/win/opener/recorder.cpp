// Stands in for "rundll32" in the opener's tests: writes down how it was
// started and ends. The file goes to %MIROVELA_RECORDER_DIR%\<pid>.txt,
// written under another name and renamed, so a reader never sees half of it.
//
//   MIROVELA_RECORDER_SLEEP  milliseconds to wait before writing
//   MIROVELA_RECORDER_PROBE  a handle value of the starter's; the record
//                            says whether that value is a handle here
#include <windows.h>

#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::wstring handleKind(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return L"none";
  const DWORD type = GetFileType(h);
  return type == FILE_TYPE_CHAR ? L"char" : L"other" + std::to_wstring(type);
}

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring dir = env(L"MIROVELA_RECORDER_DIR");
  if (dir.empty()) return 2;
  if (const std::wstring ms = env(L"MIROVELA_RECORDER_SLEEP"); !ms.empty())
    Sleep(_wtoi(ms.c_str()));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);

  std::wstring probe = L"none";
  if (const std::wstring value = env(L"MIROVELA_RECORDER_PROBE"); !value.empty()) {
    DWORD flags = 0;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(_wtoi64(value.c_str())));
    probe = GetHandleInformation(h, &flags) ? L"valid" : L"invalid";
  }

  std::wstring record;
  record += L"cmdline=" + std::wstring(GetCommandLineW()) + L"\n";
  record += L"module=" + std::wstring(module) + L"\n";
  record += L"flags=" + std::to_wstring(si.dwFlags) + L"\n";
  // wShowWindow counts only under STARTF_USESHOWWINDOW; without it the
  // first window opens as the program chooses, whatever the field holds.
  const bool showGiven = (si.dwFlags & STARTF_USESHOWWINDOW) != 0;
  record +=
      L"show=" + (showGiven ? std::to_wstring(si.wShowWindow) : std::wstring(L"default")) + L"\n";
  record += L"stdin=" + handleKind(STD_INPUT_HANDLE) + L"\n";
  record += L"stdout=" + handleKind(STD_OUTPUT_HANDLE) + L"\n";
  record += L"stderr=" + handleKind(STD_ERROR_HANDLE) + L"\n";
  record += L"probe=" + probe + L"\n";
  record += L"pid=" + std::to_wstring(GetCurrentProcessId()) + L"\n";

  const std::wstring base = dir + L"\\" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW((base + L".tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const std::string bytes = utf8(record);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW((base + L".tmp").c_str(), (base + L".txt").c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : 4;
}
