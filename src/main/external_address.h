// Which addresses the external opener may hand to the system, on every
// platform: the system's handler for a scheme is a program of its own
// (some run commands, show a share as local files or start a troubleshooter),
// and any link in a page, one a user posted included, reaches the opener
// with one click. So only a short list of schemes passes.
//
// Portable: no platform headers here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace mirovela {

// The schemes of a comma-separated list ("http,https,mailto,tel"), lower
// case, without blanks; empty items dropped.
std::vector<std::string> schemeList(std::string_view commaSeparated);

// No error when the address may be opened: it holds only printable ASCII
// other than the double quote (no blank, no control character, no NUL:
// an address that the page's URL parser wrote never holds one), every '%'
// in it starts an escape of two hex digits (a bare one is what the
// system's handler start would expand, as in %USERNAME%), and its
// scheme, compared without regard to letter case, is one of `allowed`
// (lower case). Otherwise the reason, which names the scheme, e.g.
// "refusing to open an address with the scheme ms-msdt:".
Error checkExternalAddress(std::string_view address, const std::vector<std::string>& allowed);

}  // namespace mirovela
