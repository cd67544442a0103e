// Finding the WebView2 loader's entry point: the loader image that the
// program carries, mapped from memory at most once per process; only a
// build that carries none looks for a WebView2Loader.dll by name, in the
// program's folder and the system folders.
//
// Windows only.
#pragma once

#include "base/error.h"
#include "win/webview2_win.h"

namespace mirovela {

// The entry, or why neither the file nor the carried image gave one.
Expected<wv2::CreateEnvironmentWithOptionsFn> findLoaderEntry();

// Whether the build carries a loader image (the shipped program always does).
bool carriesLoaderImage();

}  // namespace mirovela
