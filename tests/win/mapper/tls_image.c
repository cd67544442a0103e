// A DLL that needs what Microsoft's C runtime needs from whoever loads it,
// beyond what mapper_image.dll needs:
//   - implicit TLS, read and written the way code compiled with MSVC's
//     __declspec(thread) does it: through the thread's TLS array (gs:[0x58])
//     at the index that its TLS directory names. GCC compiles thread_local
//     to emulated TLS, so the access is written out here;
//   - DLL_THREAD_ATTACH and DLL_THREAD_DETACH, which it counts in DllMain
//     and in a TLS callback;
//   - a /GS security cookie in its load configuration, left at the linker's
//     value for the loader to replace.
#include <windows.h>

// The C runtime's TLS directory and index (tlssup.c).
extern const IMAGE_TLS_DIRECTORY64 _tls_used;
extern ULONG _tls_index;

// In the TLS template, after the runtime's start marker.
__attribute__((section(".tls$MAPPER"))) int tlsValue = 0x12345678;
__attribute__((section(".tls$MAPPER"))) int tlsSecond = -7;

static int* threadCopy(const int* var) {
  char** array;
  __asm__("movq %%gs:0x58, %0" : "=r"(array));
  const char* start = (const char*)_tls_used.StartAddressOfRawData;
  return (int*)(array[_tls_index] + ((const char*)var - start));
}

__declspec(dllexport) int tlsGet(void) { return *threadCopy(&tlsValue); }
__declspec(dllexport) int tlsGetSecond(void) { return *threadCopy(&tlsSecond); }
__declspec(dllexport) void tlsSet(int value) { *threadCopy(&tlsValue) = value; }
__declspec(dllexport) ULONG tlsIndexInUse(void) { return _tls_index; }

__declspec(dllexport) volatile LONG threadAttaches;
__declspec(dllexport) volatile LONG threadDetaches;
// The same notices as the TLS callback hears them, which MSVC's runtime
// relies on to set up and tear down each thread's state.
__declspec(dllexport) volatile LONG callbackThreadAttaches;
__declspec(dllexport) volatile LONG callbackThreadDetaches;

static void NTAPI tlsCallback(PVOID instance, DWORD reason, PVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&callbackThreadAttaches);
  if (reason == DLL_THREAD_DETACH) InterlockedIncrement(&callbackThreadDetaches);
}
// Between the C runtime's own TLS callbacks (.CRT$XLA ... .CRT$XLZ).
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK tlsImageCallback = tlsCallback;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&threadAttaches);
  if (reason == DLL_THREAD_DETACH) InterlockedIncrement(&threadDetaches);
  return TRUE;
}

// The load configuration, as MSVC's runtime lays it out. GNU ld leaves the
// header's load-config directory empty, so the test points it at this
// section before mapping the image.
__declspec(dllexport) ULONGLONG securityCookie = 0x00002B992DDFA232ull;
__attribute__((section(".ldcfg"), used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 loadConfig = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    .SecurityCookie = (ULONGLONG)&securityCookie,
};
