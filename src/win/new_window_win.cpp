#include "win/new_window_win.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "base/logged_address.h"
#include "base/owners_win.h"
#include "base/wide_win.h"
#include "host/new_window.h"
#include "main/external_address.h"
#include "main/opener.h"
#include "main/settings.h"
#include "win/hresult_win.h"

namespace mirovela {

void answerNewWindowRequest(ICoreWebView2NewWindowRequestedEventArgs* args,
                            std::string_view homeDomain,
                            const std::function<void(std::string_view)>& navigateHere) {
  // First, whatever follows: a request left unhandled is a bare window of
  // the runtime's, outside every rule of the program, with the session in it.
  if (Error e = check(args->put_Handled(TRUE), "NewWindowRequested put_Handled: ")) {
    logLine(e.text());
  }
  CoTaskText uri;
  if (check(args->get_Uri(uri.put()), "NewWindowRequested get_Uri: ") || !uri.get()) {
    logLine(newWindowRefusedLine(""));
    return;
  }
  const std::string address = narrow(uri.get());
  static const std::vector<std::string> allowed = schemeList(externalSchemes);
  const auto openerAccepts = [](std::string_view a) { return !checkExternalAddress(a, allowed); };
  switch (decideNewWindow(address, homeDomain, openerAccepts)) {
    case NewWindowAction::navigateHere:
      navigateHere(address);
      return;
    case NewWindowAction::openExternally:
      // What openExternal does for the page's own call: its check (passed
      // above, with the same schemes), then the platform's launcher.
      if (Error e = launchExternal(address)) logLine(e.text());
      return;
    case NewWindowAction::refuse:
      logLine(newWindowRefusedLine(address));
      return;
  }
}

}  // namespace mirovela
