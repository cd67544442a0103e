#include "win/loader_win.h"

#include <string>

#include "base/owners_win.h"
#include "base/system_win.h"
#include "base/until_process_end.h"
#include "image/pe_image_win.h"

// The loader image the build put into the program (see cmake/Program.cmake);
// both symbols are the same address when the build carries none.
extern "C" const unsigned char mirovela_loader_image[];
extern "C" const unsigned char mirovela_loader_image_end[];

namespace mirovela {

namespace {

Expected<wv2::CreateEnvironmentWithOptionsFn> mapEmbeddedLoader() {
  const size_t size = static_cast<size_t>(mirovela_loader_image_end - mirovela_loader_image);
  if (size == 0) return Error::make("no WebView2 loader image is built into this program");
  Expected<std::unique_ptr<MappedImage>> mapped = MappedImage::map(mirovela_loader_image, size);
  if (!mapped) return mapped.error();
  // The browser calls back into it until the very end: never unmapped.
  const UntilProcessEnd<MappedImage> image(std::move(mapped).value());
  void* entry = image->exportAddress(wv2::kCreateEnvironmentExport);
  if (!entry) {
    return Error::make(std::string("the built-in loader image has no ") +
                       wv2::kCreateEnvironmentExport);
  }
  return reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(entry);
}

}  // namespace

bool carriesLoaderImage() { return mirovela_loader_image_end - mirovela_loader_image != 0; }

Expected<wv2::CreateEnvironmentWithOptionsFn> findLoaderEntry() {
  // The image the program carries comes first. The program is one file that
  // users run from wherever they saved it, Downloads included, and a
  // WebView2Loader.dll saved beside it there would otherwise run inside us.
  // Mapped on first need only, and at most once, whatever the outcome.
  static const Expected<wv2::CreateEnvironmentWithOptionsFn> embedded = mapEmbeddedLoader();
  if (embedded) return *embedded;
  if (carriesLoaderImage())
    return Error::wrap("Unable to load WebView2Loader.dll from memory: " + embedded.error().text(),
                       embedded.error());

  // Only a build that carries none looks one up by name, and only in the
  // program's folder and the system folders: a WebView2Loader.dll planted
  // in the current directory or on PATH would run inside us.
  std::string diskFailure;
  if (ScopedModule dll(
          LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
      dll) {
    if (FARPROC entry = GetProcAddress(dll.get(), wv2::kCreateEnvironmentExport)) {
      // The entry lives in the module: it stays loaded until the process ends.
      dll.release();
      return reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(reinterpret_cast<void*>(entry));
    }
    diskFailure = std::string("WebView2Loader.dll has no ") + wv2::kCreateEnvironmentExport;
  } else {
    diskFailure = systemErrorText(GetLastError());
  }
  return Error::wrap("Unable to load WebView2Loader.dll from disk: " + diskFailure +
                         " -- or from memory: " + embedded.error().text(),
                     embedded.error());
}

}  // namespace mirovela
