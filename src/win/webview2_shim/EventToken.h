// WebView2.h includes "EventToken.h", as the file is named in Microsoft's
// Windows SDK. mingw-w64 ships the same declarations as <eventtoken.h>, and
// on a case-sensitive file system the two names differ.
#pragma once
#include <eventtoken.h>
