// The one way the host checks an HRESULT: every WebView2 and COM result it
// acts on goes through check, which turns it into an error value whose
// text names the call and ends in the 32-bit value as eight hexadecimal
// digits. What a failure then means for the program is the failure
// table's business (host_failure.h), not the call site's.
//
// Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace mirovela {

// COM's rule: a failure has the severity bit (bit 31) set.
inline bool failed(HRESULT hr) { return hr < 0; }

// The value as the log prints it: "80004005".
std::string hresultText(HRESULT hr);

// Absent when hr reports success; else the error "<what><hr>".
Error check(HRESULT hr, std::string_view what);

// For a call that hands over an object: also an error (E_POINTER) when it
// claims success with nothing.
Error check(HRESULT hr, const void* handedOver, std::string_view what);

// For a call whose only success is S_OK: any other value, S_FALSE
// included, is an error.
Error checkOk(HRESULT hr, std::string_view what);

}  // namespace mirovela
