// The page shown in place of the application when a load of it fails, on
// the platform whose engine has no error page of its own worth showing
// (WebKitGTK's is one English line). French, with a "Réessayer" button;
// the program also loads the application again by itself once the network
// is back.
//
// Portable: no platform headers here.
#pragma once

#include <string>
#include <string_view>

namespace mirovela {

// The text as HTML character data: &, <, >, " and ' are escaped, so
// whatever it holds shows as text and never becomes markup.
std::string escapeHtml(std::string_view text);

// The whole page. failedAddress is shown as text; the button loads the
// address that the text shows (read as text, so nothing of it runs).
std::string offlinePage(std::string_view name, std::string_view failedAddress);

}  // namespace mirovela
