// Maps an x64 DLL from a buffer in memory, as the system loader would load it.
//
// Mapping an x64 DLL from a buffer in memory, without a file on disk, lets
// a program carry a DLL inside itself and need no file beside it.
//
// MappedImage does what the system loader does for a DLL, as far as a
// statically linked DLL needs it:
//   - checks the image first (pe_layout.h: headers, sections, relocations,
//     imports, TLS, exception entries, exports; pure arithmetic on the
//     file's bytes) and then does only what that check laid out,
//   - reserves SizeOfImage bytes (at the preferred base when it is free;
//     elsewhere only an image with relocations), copies headers and
//     sections and zero-fills what the file leaves out,
//   - applies the base relocations (DIR64),
//   - resolves imports by name and by ordinal from the system's and the
//     program's folders only (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) and
//     GetProcAddress; delay-load imports are resolved at once the same way,
//   - gives each page the protection of its sections; pages of discardable
//     sections stay, as the system keeps them for a DLL (the exception
//     table or exports may lie there),
//   - registers the exception table (.pdata), so that SEH and C++
//     exceptions unwind through it,
//   - gives implicit TLS (a TLS directory with data) a block on every
//     thread, borrowed from the program's own (image_tls_win.h): one image
//     at a time, up to lendableTlsSize() bytes,
//   - replaces the linker's /GS security cookie by a random one,
//   - runs the TLS callbacks, then the entry point, with DLL_PROCESS_ATTACH
//     (an entry point that answers FALSE refuses the image, and hears of
//     DLL_PROCESS_DETACH at once, as with the system), and with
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
#include "image/pe_layout.h"

namespace mirovela {

class MappedImage {
 public:
  // Maps the DLL held in data[0, size), or says why not; a refused image
  // leaves nothing behind.
  static Expected<std::unique_ptr<MappedImage>> map(const void* data, size_t size);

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

  // Each step of map(), doing what the layout lists and nothing else; the
  // object frees what exists so far if one fails.
  Error load(const unsigned char* data);
  Error relocate();
  Error resolveImports();
  Error setUpTls();
  Error initSecurityCookie();
  Error protect();
  Error registerExceptionTable();
  Error attach();
  void detach();

  void* resolveForwarder(const std::string& forwarder) const;
  void callTls(DWORD reason) const;
  void callEntry(DWORD reason) const;
  static void onThread(void* self, DWORD reason);

  pe::Layout layout_;  // as checked, before mapping
  unsigned char* base_ = nullptr;
  size_t size_ = 0;
  std::vector<HMODULE> modules_;  // loaded for imports, freed at the end
  mutable std::mutex forwardLock_;
  mutable std::vector<HMODULE> forwardModules_;
  RUNTIME_FUNCTION* functionTable_ = nullptr;
  bool tlsLent_ = false;
  bool attached_ = false;
};

}  // namespace mirovela
