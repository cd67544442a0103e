// Looks up the WebView2 loader entry as the program does and tells on
// standard error what it got:
//   entry=disk|memory|none
//   result=<what the entry returned, hex>
//   mapped=<how many times the built-in image was mapped>
//   error=<the error text>
//   cause=<the error's cause's text>
// It looks twice, to show the built-in image is mapped at most once.
#include <windows.h>

#include <cstdio>

#include "win/loader_win.h"

int main() {
  using mirovela::findLoaderEntry;
  const auto first = findLoaderEntry();
  const auto second = findLoaderEntry();
  if (first) {
    HMODULE module = nullptr;
    const bool disk = GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(*first), &module);
    fprintf(stderr, "entry=%s\n", disk ? "disk" : "memory");
    fprintf(stderr, "result=%lx\n",
            static_cast<unsigned long>((*first)(nullptr, nullptr, nullptr, nullptr)));
    fprintf(stderr, "same=%d\n", second && *first == *second ? 1 : 0);
  } else {
    fprintf(stderr, "entry=none\n");
    fprintf(stderr, "error=%s\n", first.error().text().c_str());
    fprintf(stderr, "cause=%s\n",
            first.error().cause() ? first.error().cause()->text().c_str() : "");
    fprintf(stderr, "same=%d\n", first.error().text() == second.error().text() ? 1 : 0);
  }
  char mapped[16] = "0";
  GetEnvironmentVariableA("MIROVELA_TEST_MAPPED", mapped, sizeof mapped);
  fprintf(stderr, "mapped=%s\n", mapped);
  return 0;
}
