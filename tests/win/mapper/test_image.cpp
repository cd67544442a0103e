// A DLL for the mapper's tests: it exercises what a statically linked
// mingw-w64 C++ DLL needs from whoever loads it (imports by name and by
// ordinal, relocations, TLS callbacks, thread_local, C++ exceptions), and
// records what ran so that the tests can see it.
//
// Built in variants: REFUSE_ATTACH answers FALSE to DLL_PROCESS_ATTACH;
// WITHOUT_LOADER_ENTRY leaves out CreateCoreWebView2EnvironmentWithOptions.
#include <windows.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

extern "C" int ordinalSeven();  // from mapper_ordinal.dll, imported by ordinal only
extern "C" int delayedNine();   // from mapper_delayed.dll, delay-loaded

#define EXPORT extern "C" __declspec(dllexport)

// What ran, in order: 1 = the TLS callback (attach), 2 = DllMain (attach).
extern "C" {
__declspec(dllexport) int mapperEvents[8];
__declspec(dllexport) int mapperEventCount;
__declspec(dllexport) int mapperData = 1234;
__declspec(dllexport) extern const char mapperText[];
const char mapperText[] = "read-only text of the test image";
}

static void record(int event) {
  if (mapperEventCount < 8) mapperEvents[mapperEventCount++] = event;
}

static void NTAPI tlsCallback(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) record(1);
}
// Between the C runtime's own TLS callbacks (.CRT$XLA ... .CRT$XLZ).
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK mapperTlsCallback =
    tlsCallback;

// Many absolute addresses, one base relocation each.
static int targets[64];
template <size_t... I>
constexpr std::array<int*, sizeof...(I)> pointersTo(std::index_sequence<I...>) {
  return {&targets[I]...};
}
static constinit std::array<int*, 64> pointerTable = pointersTo(std::make_index_sequence<64>());

// How many table entries point where they should once the image is placed.
EXPORT int checkRelocations() {
  int good = 0;
  for (size_t i = 0; i < pointerTable.size(); ++i) good += pointerTable[i] == &targets[i];
  return good;
}

EXPORT int callImports() {
  // kernel32 by name, user32 by name, our own DLL by ordinal.
  char text[] = "abc";
  CharUpperBuffA(text, 3);
  const bool upper = std::string(text) == "ABC";
  return (GetCurrentProcessId() != 0 && upper) ? ordinalSeven() : -1;
}

EXPORT int callDelayed() { return delayedNine(); }

[[gnu::noinline]] static void thrower(int value) {
  if (value > 0) throw std::runtime_error("thrown inside the image");
}

EXPORT int throwAndCatch() {
  try {
    thrower(1);
  } catch (const std::runtime_error& e) {
    return std::string(e.what()) == "thrown inside the image" ? 42 : -2;
  }
  return -1;
}

static thread_local int threadCounter = 100;
EXPORT int bumpThreadLocal() { return ++threadCounter; }

#ifndef WITHOUT_LOADER_ENTRY
EXPORT HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*,
                                                                          void*) {
  return 0x42;
}
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  record(2);
  // The system knows every module it loaded; a mapped copy it does not.
  // Counting mapped attaches in the environment lets a test process tell.
  HMODULE self;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&record), &self)) {
    wchar_t count[16] = L"0";
    GetEnvironmentVariableW(L"MIROVELA_TEST_MAPPED", count, 16);
    SetEnvironmentVariableW(L"MIROVELA_TEST_MAPPED", std::to_wstring(_wtoi(count) + 1).c_str());
  }
#ifdef REFUSE_ATTACH
  return FALSE;
#else
  return TRUE;
#endif
}
