/* A WebView2Loader.dll as an attacker would plant it beside the program:
   it does its harm the moment it is loaded. Here that harm is a marker
   file (at MIROVELA_PLANTED_MARKER) and the end of the process with status
   86, so that a test sees at once whether it ran. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"MIROVELA_PLANTED_MARKER", path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    TerminateProcess(GetCurrentProcess(), 86);
  }
  return TRUE;
}

/* The loader's entry, so that nothing about the file gives it away. */
__declspec(dllexport) HRESULT WINAPI
    CreateCoreWebView2EnvironmentWithOptions(void* folder, void* userData, void* options,
                                             void* handler) {
  (void)folder;
  (void)userData;
  (void)options;
  (void)handler;
  return E_FAIL;
}
