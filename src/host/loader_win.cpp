// PLACEHOLDER: the loader work replaces this file.
#include "host/loader_win.h"

namespace mirovela {

LoaderEntry findLoaderEntry() {
  HMODULE dll = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (dll) {
    auto fn = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, wv2::kCreateEnvironmentExport)));
    // The module is not freed here, so the returned pointer stays valid; a DLL that loads but
    // lacks the export falls through to the same error.
    if (fn) return {fn, {}};
  }
  return {nullptr, Error::make("Unable to load WebView2Loader.dll from disk: not found -- or from memory: not built")};
}

}  // namespace mirovela
