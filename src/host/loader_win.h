// Finding the WebView2 loader's entry point: the loader image that the
// program carries, mapped from memory at most once per process; only a
// build that carries none looks for a WebView2Loader.dll by name, in the
// program's folder and the system folders.
//
// Windows only.
#pragma once

#include "base/error.h"
#include "host/webview2_win.h"

namespace mirovela {

struct LoaderEntry {
  wv2::CreateEnvironmentWithOptionsFn create = nullptr;
  Error error;  // present when create is null
};

LoaderEntry findLoaderEntry();

}  // namespace mirovela
