// Small Windows services that several parts of the program share: the
// system's text for an error code, environment variables, and an owned
// kernel handle.
//
// Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace mirovela {

// The system's message for a Win32 error code, in US English where the
// system has it, without its trailing line break; "winapi error #" and the
// code in decimal when the system has no message.
std::string systemErrorText(unsigned long code);

// The variable's value; nullopt when it is unset (an empty value is set).
std::optional<std::string> readEnvironmentVariable(std::string_view name);

// Owns one kernel handle; null and INVALID_HANDLE_VALUE both mean none.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ~ScopedHandle() {
    if (valid()) CloseHandle(h_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace mirovela
