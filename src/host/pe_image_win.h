// Mapping an x64 DLL from a buffer in memory, without a file on disk, so
// that the program can carry the WebView2 loader inside itself.
//
// MappedImage does what the system loader does for a DLL, as far as a
// statically linked DLL needs it:
//   - checks the headers (x64, DLL, every offset and size within the buffer
//     and within the image),
//   - reserves SizeOfImage bytes (at the preferred base when it is free),
//     copies headers and sections and zero-fills what the file leaves out,
//   - applies base relocations (DIR64; ABSOLUTE padding is skipped, any
//     other kind refuses the image),
//   - resolves imports by name and by ordinal with LoadLibraryA and
//     GetProcAddress; delay-load imports are resolved at once the same way,
//   - gives each page the protection of its sections and decommits pages
//     that hold only discardable sections (relocations, once applied),
//   - registers the exception table (.pdata) so that SEH and C++ exceptions
//     unwind through the image's code,
//   - runs the TLS callbacks, then the entry point, with DLL_PROCESS_ATTACH
//     (an entry point that answers FALSE refuses the image).
//
// Limitations, accepted because the images we map do not need more:
//   - Static TLS data (a TLS directory with a data template). The image gets
//     an index from TlsAlloc in its AddressOfIndex, and the loading thread
//     gets a copy of the template in that slot (TlsGetValue). Code compiled
//     for implicit TLS (__declspec(thread) with MSVC) does not use TlsGetValue:
//     it reads the per-module array behind the thread's TEB, whose layout and
//     allocation belong to the system loader and are not documented, so such
//     accesses are NOT served, on any thread. mingw-w64 images are not
//     affected: GCC compiles thread_local to emulated TLS over TlsAlloc, and
//     their TLS directory only carries callbacks.
//   - Threads: TLS callbacks and the entry point are called for process
//     attach and detach only, never with DLL_THREAD_ATTACH/DETACH, so
//     per-thread clean-up that an image does in thread detach does not run.
//   - The image is not a module to the system: GetModuleHandle, GetProcAddress
//     and GetModuleFileName do not know it, and resources cannot be found
//     through FindResource with its base.
//
// Windows only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace mirovela {

class MappedImage {
 public:
  // Maps the DLL held in data[0, size). On failure returns nullptr and sets
  // *error (when error is not null); nothing stays behind.
  static std::unique_ptr<MappedImage> map(const void* data, size_t size, Error* error);

  // The address of the export with this name, following forwarders; null
  // when the image has no such export.
  void* exportAddress(const char* name) const;

  void* base() const { return base_; }
  size_t size() const { return size_; }

  // Calls the entry point and TLS callbacks with DLL_PROCESS_DETACH, then
  // releases the memory and the modules the imports loaded.
  ~MappedImage();

  MappedImage(const MappedImage&) = delete;
  MappedImage& operator=(const MappedImage&) = delete;

 private:
  MappedImage() = default;

  // Each step of map(); the object frees what exists so far if one fails.
  Error load(const unsigned char* data, size_t size);
  Error relocate();
  Error resolveImports();
  Error resolveDelayImports();
  Error bindThunks(HMODULE module, const char* dll, DWORD lookupRva, DWORD iatRva);
  Error setUpTls();
  Error protect();
  Error registerExceptionTable();
  Error attach();
  void detach();

  // Bounds checks over the mapped image.
  bool inImage(DWORD rva, size_t length) const;
  const char* stringAt(DWORD rva) const;  // null unless NUL-terminated inside
  void* resolveForwarder(const char* forwarder) const;
  void callTls(DWORD reason) const;

  unsigned char* base_ = nullptr;
  size_t size_ = 0;
  IMAGE_NT_HEADERS64* nt_ = nullptr;  // inside base_
  std::vector<HMODULE> modules_;      // loaded for imports, freed at the end
  mutable std::mutex forwardLock_;
  mutable std::vector<HMODULE> forwardModules_;
  RUNTIME_FUNCTION* functionTable_ = nullptr;
  DWORD tlsIndex_ = TLS_OUT_OF_INDEXES;
  void* tlsBlock_ = nullptr;
  bool attached_ = false;
};

}  // namespace mirovela
