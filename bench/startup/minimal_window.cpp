// The baseline: the smallest honest Win32 window program, built with the
// same toolchain and flags as the shell. It makes its thread a
// single-threaded COM apartment (as any program hosting a browser must),
// registers a class, shows a 1280 by 800 window and runs a message loop
// until the window closes.
//
// With DLL paths on its command line it first loads each of them
// (LoadLibraryW), so that the memory figure can be taken against a program
// that holds what the shell must hold (Microsoft's loader and the browser
// runtime's DLL) and says what the shell adds on top.
#include <objbase.h>
#include <windows.h>

static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The command line's quoted words after the program's own, read here with
  // no library: CommandLineToArgvW would bring shell32 into the plain
  // baseline, std::wstring the C++ library.
  wchar_t* at = GetCommandLineW();
  for (int quotes = 0; *at && quotes < 2; ++at) quotes += *at == L'"';  // past the program's name
  for (;;) {
    while (*at && *at != L'"') ++at;
    if (!*at) break;
    wchar_t* const start = ++at;
    while (*at && *at != L'"') ++at;
    if (!*at) break;
    *at++ = L'\0';  // the process's own copy of its command line
    if (!LoadLibraryW(start)) return 2;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"baseline";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, L"baseline", L"Baseline", WS_OVERLAPPEDWINDOW, 320, 140, 1280, 800,
                              nullptr, nullptr, instance, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
