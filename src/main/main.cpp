// The shell: works out the profile folder, creates the window with the
// embedded browser, attaches the page integration, loads the application
// and serves the window until it closes.
#include "main/main.h"

#include "base/log.h"
#include "host/browser_host.h"
#include "main/opener.h"
#include "main/settings.h"
#include "main/shell.h"
#include "main/system.h"

namespace mirovela {
namespace {

// Calls close on every way out of main once the host exists.
class CloseGuard {
 public:
  explicit CloseGuard(BrowserHost& host) : host_(host) {}
  ~CloseGuard() { host_.close(); }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

 private:
  BrowserHost& host_;
};

}  // namespace

void main() {
  const std::string folder = userDataFolder(appName);
  // A folder that cannot be made is left to the browser to report.
  ignore(createDirectories(folder));
  // No folder at all: the browser takes its own default, and the log goes
  // to standard error alone rather than into the current folder.
  if (!folder.empty()) logToFolder(folder);
  // Only now: a failure to prepare it (no display) is logged to the file.
  startUiThread();

  HostOptions options;
  options.title = std::string(appName);
  options.width = 1280;
  options.height = 800;
  options.icon = true;
  options.centerOnScreen = true;
  options.userDataFolder = folder;
  options.focusBrowserOnActivate = true;
  options.developerFeatures = false;
  options.homeDomain = std::string(homeDomain);

  // A host that cannot be made has been carried out by the failure table.
  Expected<UntilProcessEnd<BrowserHost>> created = BrowserHost::create(options);
  if (!created) return;
  BrowserHost& host = **created;

  CloseGuard guard(host);
  // A name of our own and a function: binding it cannot fail.
  if (Error e = host.bind("openExternal", openExternal)) logLine(e.text());
  host.addDocumentScript(routingScript(homeDomain));
  host.navigate(startUrl);
  host.run();
}

}  // namespace mirovela
