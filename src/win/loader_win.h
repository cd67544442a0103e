// Finding the WebView2 loader's entry point: a WebView2Loader.dll in the
// program's folder or the system folders, else the loader image that the
// program carries, mapped from memory at most once per process.
//
// Windows only.
#pragma once

#include "base/error.h"
#include "win/webview2_win.h"

namespace mirovela {

struct LoaderEntry {
  wv2::CreateEnvironmentWithOptionsFn create = nullptr;
  Error error;  // present when create is null
};

LoaderEntry findLoaderEntry();

}  // namespace mirovela
