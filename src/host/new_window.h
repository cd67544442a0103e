// What becomes of a page's request for a new window (window.open, a form
// or a link with a target, a link opened by script), with or without a
// user's gesture.
//
// The program never opens a second window: the browser's own would be a
// bare window outside the program, with none of its rules. An address of
// the application opens in the window itself, as an internal link with a
// target of _blank does; an address that the external opener accepts goes
// to the system's handler; anything else is refused and logged.
//
// Portable: no platform headers here. Whether the opener accepts an
// address is the shell's rule (main/external_address.h), handed in by the
// platform, so that the host core does not depend on the shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mirovela {

enum class NewWindowAction {
  navigateHere,    // load the address in the program's own window
  openExternally,  // hand the address to the external opener
  refuse,          // do nothing but log newWindowRefusedLine
};

// The decision for a request to open `address` in a new window. The platform
// marks the request handled in every case, and never hands the browser a
// window of its own.
NewWindowAction decideNewWindow(std::string_view address, std::string_view homeDomain,
                                const std::function<bool(std::string_view)>& openerAccepts);

// The log line for a refused request, the address made safe to print.
std::string newWindowRefusedLine(std::string_view address);

}  // namespace mirovela
