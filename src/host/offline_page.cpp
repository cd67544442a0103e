/*
 * Builds the offline page by joining fixed markup with two values, the name and the address, each
 * passed through escapeHtml first so that neither can start a tag or an entity.
 */
#include "host/offline_page.h"

namespace mirovela {

// Works byte by byte: the escaped characters are ASCII, so the bytes of a longer UTF-8 sequence
// pass through the default case unchanged. R&D becomes R&amp;D.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string offlinePage(std::string_view name, std::string_view failedAddress) {
  const std::string app = escapeHtml(name);
  std::string page =
      "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><title>";
  page += app;
  page +=
      "</title><style>"
      "body{font-family:sans-serif;margin:0;display:flex;align-items:center;"
      "justify-content:center;min-height:100vh;background:#f6f6f6;color:#222}"
      "main{max-width:36em;padding:2em}h1{font-size:1.4em}"
      ".address{font-family:monospace;word-break:break-all;color:#555}"
      "button{font-size:1em;padding:.5em 1.5em}"
      "</style></head><body><main>"
      "<h1>L'application est injoignable</h1>"
      "<p>";
  page += app;
  page += " n'a pas pu charger la page :</p><p class=\"address\" id=\"address\">";
  // The browser decodes the escapes when it parses this element, so the button's textContent gives
  // back the address as it was passed in.
  page += escapeHtml(failedAddress);
  page +=
      "</p><p>Vérifiez la connexion au réseau. La page se rechargera d'elle-même dès que le "
      "réseau sera de retour.</p>"
      "<button type=\"button\" id=\"retry\" autofocus "
      "onclick=\"location.replace(document.getElementById('address').textContent)\">"
      "Réessayer</button>"
      "</main></body></html>";
  return page;
}

}  // namespace mirovela
