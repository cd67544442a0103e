// The link routing script: a document-start script that keeps the window on
// the application. Links that leave the home domain, or are not web links at
// all, go to the system's handler through window.openExternal; an internal
// link that asks for a new window opens in place; files that the application
// hands out (blob: and data: links, links of the document's own origin with
// a download attribute) download in the window; every other click keeps the
// browser's default.
#include <nlohmann/json.hpp>

#include "base/ascii.h"

#include "main/shell.h"

namespace mirovela {

namespace {

// The script is one capture-phase listener on the document. Being registered
// before any of the page's own scripts, it sees every click before the
// page's listeners do (only capture listeners on the window come earlier).
// It never stops propagation: the page still gets every click, and finds the
// default prevented for those routed here.
//
// Decisions use the anchor's resolved href (not the raw attribute), so
// relative and fragment-only links are judged by where they really lead, and
// the scheme comes out lower-cased ("JavaScript:" is still a script link).
// The URL parser reports web host names in lower case, which is why the home
// domain is written in lower case; a trailing full stop is left as reported,
// so "mirovela.fr." is not internal.
constexpr std::string_view kScriptHead = R"JS((function () {
  var homeDomain = )JS";

constexpr std::string_view kScriptTail = R"JS(;
  document.addEventListener('click', function (event) {
    var target = event.target;
    if (!target || typeof target.closest !== 'function') return;
    var anchor = target.closest('a[href]');
    if (!anchor) return;
    var href = anchor.href;
    // An SVG anchor's href is not a string; leave such links alone.
    if (typeof href !== 'string') return;
    if (href === '' || href.indexOf('javascript:') === 0 || href.charAt(0) === '#') return;
    var url;
    try {
      url = new URL(href, location.href);
    } catch (e) {
      return;
    }
    // Content that the page made itself: no other program could read a
    // blob: address, so the browser keeps it (and downloads it when asked).
    if (url.protocol === 'blob:' || url.protocol === 'data:') return;
    var web = url.protocol === 'http:' || url.protocol === 'https:';
    var host = url.hostname;
    var internal = web && (host === homeDomain || host.endsWith('.' + homeDomain));
    if (!internal) {
      // A download attribute changes nothing here: the browser ignores it
      // for another site's address and would show that site in the window,
      // or hand another scheme to its handler without the opener's check.
      event.preventDefault();
      // The opener's promise is not watched: a failure leaves the click
      // without effect. A missing or throwing opener must not break the
      // page's own click handling, so its exception is dropped here.
      try {
        window.openExternal(url.href);
      } catch (e) {
      }
      return;
    }
    // An export of the application's own: the browser downloads it, and
    // the document stays. It honours the attribute only for the document's
    // own origin; elsewhere a "_blank" would open a window after all.
    if (anchor.hasAttribute('download') && url.origin === location.origin) return;
    if (anchor.target === '_blank') {
      event.preventDefault();
      location.href = url.href;
    }
  }, true);
})();
)JS";

// The domain as a JS string literal: ASCII only (control characters, NUL,
// quotes, U+2028/U+2029 and every non-ASCII character escaped), so it can
// neither end the literal early nor put a NUL into the script's text.
std::string domainLiteral(std::string_view domain) {
  return nlohmann::json(asciiLower(domain))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string routingScript(std::string_view domain) {
  std::string script(kScriptHead);
  script += domainLiteral(domain);
  script += kScriptTail;
  return script;
}

}  // namespace mirovela
