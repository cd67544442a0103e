// Only in the tests' build of the program (mirovela_quick_retry): the
// delays between tries of an application that stays unreachable come from
// the environment, in milliseconds, MIROVELA_TEST_RETRY_FIRST_MS and
// MIROVELA_TEST_RETRY_LONGEST_MS (either unset: the program's own). Set
// before the program's entry runs, while the process starts.
#include <windows.h>

#include <chrono>
#include <cwchar>

#include "win/browser_host_win.h"

namespace {

long long milliseconds(const wchar_t* name) {
  wchar_t text[32];
  const DWORD n = GetEnvironmentVariableW(name, text, 32);
  if (n == 0 || n >= 32) return 0;
  return std::wcstoll(text, nullptr, 10);
}

const bool delaysSet = [] {
  mirovela::RetryDelays& delays = mirovela::retryDelays();
  if (const long long first = milliseconds(L"MIROVELA_TEST_RETRY_FIRST_MS"); first > 0)
    delays.first = std::chrono::milliseconds(first);
  if (const long long longest = milliseconds(L"MIROVELA_TEST_RETRY_LONGEST_MS"); longest > 0)
    delays.longest = std::chrono::milliseconds(longest);
  return true;
}();

}  // namespace
