// A page's request for a new window never opens one.
#include "host/new_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/external_address.h"

namespace mirovela {
namespace {

TEST(NewWindow, TheApplicationHereTheOpenerWhatItAcceptsNothingElse) {
  // The opener's own rule, as the platform hands it in.
  const std::vector<std::string> allowed = schemeList("http,https,mailto,tel");
  const auto opener = [&](std::string_view a) { return !checkExternalAddress(a, allowed); };
  struct Case {
    const char* address;
    NewWindowAction action;
  } cases[] = {
      {"https://www.mirovela.fr/webe/fiche.php?id=3", NewWindowAction::navigateHere},
      {"http://app.mirovela.fr/x", NewWindowAction::navigateHere},  // as an internal link
      {"HTTPS://MIROVELA.FR/", NewWindowAction::navigateHere},
      {"https://example.com/doc.pdf", NewWindowAction::openExternally},
      {"mailto:contact@example.com", NewWindowAction::openExternally},
      {"https://mirovela.fr.evil.example/", NewWindowAction::openExternally},  // not ours
      {"about:blank", NewWindowAction::refuse},  // window.open() with no address
      {"", NewWindowAction::refuse},
      {"javascript:alert(1)", NewWindowAction::refuse},
      {"file:///C:/Windows/win.ini", NewWindowAction::refuse},
      {"ms-msdt:/id PCWDiagnostic", NewWindowAction::refuse},
      {"https://example.com/%USERNAME%", NewWindowAction::refuse},  // the opener refuses it
  };
  for (const auto& c : cases)
    EXPECT_EQ(decideNewWindow(c.address, "mirovela.fr", opener), c.action) << c.address;
}

TEST(NewWindow, WithoutAnOpenerOnlyTheApplicationOpens) {
  EXPECT_EQ(decideNewWindow("https://example.com/", "mirovela.fr", {}), NewWindowAction::refuse);
  EXPECT_EQ(decideNewWindow("https://mirovela.fr/", "mirovela.fr", {}),
            NewWindowAction::navigateHere);
}

TEST(NewWindow, TheRefusalLineIsValidText) {
  EXPECT_EQ(newWindowRefusedLine("about:blank"), "refusing a new window for \"about:blank\"");
  EXPECT_EQ(newWindowRefusedLine("x:\xff"), "refusing a new window for \"x:\xEF\xBF\xBD\"");
  // Never the query: it may carry a token.
  EXPECT_EQ(newWindowRefusedLine("ftp://files.example/a?token=secret"),
            "refusing a new window for \"ftp://files.example/a?\xE2\x80\xA6\"");
}

}  // namespace
}  // namespace mirovela
