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
//   - keeps the headers and section table it checked, and reads only those:
//     sections in ascending order and apart, every slot it writes (import
//     address tables, the delay-load handles, the TLS index, the security
//     cookie) and every relocation inside a section, never in the headers,
//     the slots other than the tables and relocations in a writable one,
//   - resolves imports by name and by ordinal from the system's and the
//     program's folders only (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) and
//     GetProcAddress; delay-load imports are resolved at once the same way,
//   - gives each page the protection of its sections and decommits pages
//     that hold only discardable sections (relocations, once applied),
//   - registers the exception table (.pdata), each entry checked to cover
//     the image's code in order, so that SEH and C++ exceptions unwind
//     through it,
//   - gives implicit TLS (a TLS directory with data) a block on every
//     thread, borrowed from the program's own (image_tls_win.h): one image
//     at a time, up to lendableTlsSize() bytes,
//   - replaces the linker's /GS security cookie by a random one,
//   - runs the TLS callbacks, then the entry point, with DLL_PROCESS_ATTACH
//     (an entry point that answers FALSE refuses the image), and with
//     DLL_THREAD_ATTACH and DLL_THREAD_DETACH for every thread that starts
//     or ends while the image is mapped.
//
// Limitations, accepted because the images we map do not need more:
//   - Threads that existed before the image was mapped, other than the one
//     that mapped it, get no TLS block of its own and no thread notices.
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
  Error initSecurityCookie();
  Error protect();
  Error registerExceptionTable();
  Error attach();
  void detach();

  // Bounds checks over the mapped image.
  bool inImage(DWORD rva, size_t length) const;
  // The section that holds [rva, rva + length), or null (headers, gaps).
  const IMAGE_SECTION_HEADER* sectionOf(uint64_t rva, uint64_t length) const;
  bool writableTarget(uint64_t rva, uint64_t length) const;
  const char* stringAt(DWORD rva) const;  // null unless NUL-terminated inside
  void* resolveForwarder(const char* forwarder) const;
  void callTls(DWORD reason) const;
  static void onThread(void* self, DWORD reason);

  unsigned char* base_ = nullptr;
  size_t size_ = 0;
  IMAGE_NT_HEADERS64 headers_{};                // as checked, before mapping
  std::vector<IMAGE_SECTION_HEADER> sections_;  // as checked, before mapping
  IMAGE_NT_HEADERS64* mappedNt_ = nullptr;      // the image's own copy, inside base_
  std::vector<HMODULE> modules_;                // loaded for imports, freed at the end
  mutable std::mutex forwardLock_;
  mutable std::vector<HMODULE> forwardModules_;
  RUNTIME_FUNCTION* functionTable_ = nullptr;
  bool tlsLent_ = false;
  bool attached_ = false;
};

}  // namespace mirovela
