// Which documents may call native functions and read the clipboard.
#include "host/page_policy.h"

#include <gtest/gtest.h>

#include "base/address.h"

namespace mirovela {
namespace {

TEST(TrustedDocument, IsTheApplicationsOwnOverHttps) {
  struct Case {
    const char* address;
    bool trusted;
  } cases[] = {
      {"https://www.mirovela.fr/webe/index.php", true},
      {"https://mirovela.fr", true},
      {"HTTPS://App.MIROVELA.FR:8443/x", true},
      {"https://user@www.mirovela.fr/", true},
      // The application's own pages over plain http: anyone on the path
      // can write into them.
      {"http://www.mirovela.fr/webe/index.php", false},
      {"HTTP://mirovela.fr/", false},
      {"http://app.mirovela.fr:8080/x", false},
      // Not the application's.
      {"https://evilmirovela.fr/", false},
      {"https://mirovela.fr.evil.example/", false},
      {"https://www.mirovela.fr@evil.example/", false},
      {"https:www.mirovela.fr/", false},
      {"httpsx://www.mirovela.fr/", false},
      {"wss://www.mirovela.fr/", false},
      {"blob:https://www.mirovela.fr/0e1f", false},
      {"file:///C:/mirovela.fr", false},
      {"about:blank", false},
      {"https://www-mirovela.fr/", false},
      {"https://mirovela.fr./", false},
      {"https://www.mirovela.fr%2e/", false},
      {"https://evil.example/?u=https://www.mirovela.fr/", false},
      {" https://www.mirovela.fr/", false},
      {"http://www.mirovela.fr:443/", false},
      {"data:text/html,https://www.mirovela.fr/", false},
      {"javascript:'https://www.mirovela.fr/'", false},
      {"https", false},
      {"https://", false},
      {"https:///www.mirovela.fr/", false},
      {"https://[::1]/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTrustedDocument(c.address, "mirovela.fr"), c.trusted) << c.address;
    EXPECT_EQ(mayCallNativeFunctions(c.address, "mirovela.fr"), c.trusted) << c.address;
    EXPECT_EQ(mayReadClipboard(c.address, "mirovela.fr"), c.trusted) << c.address;
  }
  EXPECT_FALSE(isTrustedDocument("https://www.mirovela.fr/", ""));
  // It follows the home domain it is given.
  EXPECT_TRUE(isTrustedDocument("https://intranet.example.org/", "example.org"));
  EXPECT_TRUE(isTrustedDocument("https://intranet.example.org/", "EXAMPLE.ORG"));
  EXPECT_FALSE(isTrustedDocument("https://www.mirovela.fr/", "example.org"));
}

TEST(TrustedDocument, LeavesTheLinkRuleAlone) {
  // A link to the application over http still stays in the window.
  EXPECT_TRUE(isInternalAddress("http://www.mirovela.fr/webe/index.php", "mirovela.fr"));
  EXPECT_FALSE(isTrustedDocument("http://www.mirovela.fr/webe/index.php", "mirovela.fr"));
}

}  // namespace
}  // namespace mirovela
