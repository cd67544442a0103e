// The baseline: the smallest honest Win32 window program, built with the
// same toolchain and flags as the shell. It makes its thread a
// single-threaded COM apartment (as any program hosting a browser must),
// registers a class, shows a 1280 by 800 window and runs a message loop
// until the window closes.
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
