// Where a download may go, and under which name: the name the page or the
// server suggests is only a hint from a document that may be hostile, and
// a file already in the folder is the user's and is never replaced.
//
// Portable: no platform headers here.
#pragma once

#include <string>
#include <string_view>

namespace mirovela {

// A file name made from a suggested one: its last path component only (no
// '/' or '\\' survives), without control characters, without leading dots
// or blanks (no hidden file, no "." or ".."), without trailing dots or
// blanks, invalid UTF-8 replaced by '_', and at most kMaxDownloadName
// bytes (cut at a character boundary, the extension kept). An empty
// result becomes "téléchargement".
std::string safeDownloadName(std::string_view suggested);

// The longest name safeDownloadName returns; room is left within a file
// system's 255 bytes for a number and for the temporary name's parts.
inline constexpr std::size_t kMaxDownloadName = 200;

// The name to try as the attempt-th choice (from 1): the name itself, then
// "export (2).csv", "export (3).csv" and so on, the number before the
// extension (the part from the last dot; a name without one, or whose
// only dots lead it, as ".bashrc", gets the number at its end).
std::string numberedName(std::string_view name, int attempt);

// Whether the engine may start a download on this page, and how.
enum class DownloadStart {
  // The window's own document (the top frame) navigated to an address that
  // the engine does not show (an attachment, a type it cannot display).
  TopNavigation,
  // A link with a download attribute, or its like, in some document of
  // the page; which document the engine does not say.
  Link,
};

// The download rule. Nothing downloads unless the window holds a trusted
// document (see host/page_policy.h). A top-frame navigation is the top
// document's own. A link download may come from any frame, so it is
// judged by its address: a blob: made by a trusted document of the
// application passes; an https address of the application or a data:
// address (which any document can write) while no frame of another origin
// has been in the page, or when the top document itself asked for that
// very address (topDocumentAsked: the user clicked a link to it there, or
// the top document's own script exported it); nothing else does.
bool mayDownload(DownloadStart start, std::string_view address, std::string_view topDocument,
                 std::string_view homeDomain, bool foreignFrameSeen, bool topDocumentAsked);

}  // namespace mirovela
