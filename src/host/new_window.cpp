#include "host/new_window.h"

#include "base/address.h"
#include "base/logged_address.h"

namespace mirovela {

NewWindowAction decideNewWindow(std::string_view address, std::string_view homeDomain,
                                const std::function<bool(std::string_view)>& openerAccepts) {
  if (isInternalAddress(address, homeDomain)) return NewWindowAction::navigateHere;
  if (openerAccepts && openerAccepts(address)) return NewWindowAction::openExternally;
  return NewWindowAction::refuse;
}

std::string newWindowRefusedLine(std::string_view address) {
  // The address is the page's: it may hold anything, a token in its query
  // too; the log gets what loggedAddress lets through.
  return "refusing a new window for \"" + loggedAddress(address) + "\"";
}

}  // namespace mirovela
