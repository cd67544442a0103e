// Makes a program of the test's the system's handler for one scheme, for
// the life of the object: HKEY_CLASSES_ROOT\<scheme>\shell\open\command
// is set to "<program>" %1, and the scheme's key is removed afterwards.
// That is the key that ShellExecute, and so url.dll's FileProtocolHandler,
// reads for an address of the scheme (under Wine, HKEY_CLASSES_ROOT is
// HKLM\Software\Classes; a key under HKCU\Software\Classes is not seen).
//
// The key is shared by every test program that uses it: CTest runs those
// one at a time (RESOURCE_LOCK scheme_handlers).
#pragma once

#include <windows.h>

#include <string>

namespace mirovela::test {

class SchemeHandler {
 public:
  SchemeHandler(const std::wstring& scheme, const std::wstring& program) : scheme_(scheme) {
    const std::wstring command = L"\"" + program + L"\" %1";
    HKEY key = nullptr;
    ok_ =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, (scheme + L"\\shell\\open\\command").c_str(), 0, nullptr,
                        0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS &&
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
  }
  ~SchemeHandler() {
    // The tree's contents first, then the key itself.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme_.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, scheme_.c_str());
  }
  SchemeHandler(const SchemeHandler&) = delete;
  SchemeHandler& operator=(const SchemeHandler&) = delete;
  bool ok() const { return ok_; }

 private:
  std::wstring scheme_;
  bool ok_ = false;
};

}  // namespace mirovela::test
