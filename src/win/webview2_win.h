// Microsoft's WebView2 header (from the WebView2 SDK), and the little that
// the program needs beside it.
//
// Windows only.
#pragma once

#include <windows.h>

#include <WebView2.h>

namespace mirovela::wv2 {

// The loader's entry point, typed by its declaration in the header. The
// program never links against the loader: it takes the entry point from a
// WebView2Loader.dll found by name, or from the image it carries.
using CreateEnvironmentWithOptionsFn = decltype(&::CreateCoreWebView2EnvironmentWithOptions);

inline constexpr char kCreateEnvironmentExport[] = "CreateCoreWebView2EnvironmentWithOptions";

}  // namespace mirovela::wv2
