// The one rule for an address in the log. The log is meant to be handed to
// support, and addresses carry secrets in their query (a reset link's
// token, a session id), their fragment and their user info: none of these
// is ever logged. What is logged is the scheme, the host (with its port)
// and the path, at most kMaxLoggedAddress characters, ending with
// kLogCutMark where it was cut; "?…" and "#…" stand where a query or a
// fragment was left out, and a data: address keeps only its media type.
// Control characters are written as percent escapes (a page's address can
// never start a line of its own); percent escapes are written as they
// stand, not decoded; invalid UTF-8 becomes U+FFFD.
//
// A text that is not an address (no scheme) is logged as "(not an
// address)", the empty text as "(no address)": what such a text holds is
// not known, so none of it is logged.
//
// Portable: no platform headers here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirovela {

inline constexpr std::size_t kMaxLoggedAddress = 200;

std::string loggedAddress(std::string_view address);

}  // namespace mirovela
