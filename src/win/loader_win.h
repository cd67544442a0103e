// Finding the WebView2 loader's entry point: a WebView2Loader.dll in the
// program's folder or the system folders, else the loader image that the
// program carries, mapped from memory at most once per process.
//
// Windows only.
#pragma once

#include "base/error.h"
#include "win/webview2_win.h"

namespace mirovela {

// The entry, or why neither the file nor the carried image gave one.
Expected<wv2::CreateEnvironmentWithOptionsFn> findLoaderEntry();

}  // namespace mirovela
