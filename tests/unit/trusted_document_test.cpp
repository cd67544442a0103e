// Which documents may call native functions: https, and a host under the
// home domain. The host rule itself is isInternalAddress's (shell_test);
// these cases are about what the trusted rule adds to it and the addresses
// a browser may report for a document.
#include "base/trusted_document.h"

#include <gtest/gtest.h>

namespace mirovela {
namespace {

TEST(TrustedDocument, HttpsUnderTheHomeDomainOnly) {
  struct Case {
    const char* address;
    bool trusted;
  } cases[] = {
      // The application's own pages.
      {"https://www.mirovela.fr/webe/index.php", true},
      {"https://mirovela.fr/", true},
      {"https://app.mirovela.fr/webe/blank.php?x=1#y", true},
      // An internal page over plain http: anyone on the way could have written it.
      {"http://www.mirovela.fr/webe/index.php", false},
      {"http://mirovela.fr/", false},
      // Foreign hosts, over either scheme.
      {"http://evil.example/", false},
      {"https://evil.example/", false},
      {"https://evil.example/www.mirovela.fr", false},
      {"https://evil.example/?u=https://www.mirovela.fr/", false},
      // Look-alikes of the host and of the scheme.
      {"https://evilmirovela.fr/", false},
      {"https://www-mirovela.fr/", false},
      {"https://mirovela.fr.evil.example/", false},
      {"https://mirovela.fr./", false},
      {"https://www.mirovela.fr@evil.example/", false},
      {"https://www.mirovela.fr%2e/", false},
      {"httpss://www.mirovela.fr/", false},
      {"https-x://www.mirovela.fr/", false},
      {"wss://www.mirovela.fr/", false},
      {" https://www.mirovela.fr/", false},
      // Ports change neither the host nor the scheme.
      {"https://www.mirovela.fr:8443/webe/", true},
      {"https://www.mirovela.fr:443/", true},
      {"http://www.mirovela.fr:443/", false},
      {"https://evil.example:443/", false},
      // Capitals, in the scheme and in the host.
      {"HTTPS://WWW.MIROVELA.FR/WEBE/", true},
      {"HtTpS://App.Mirovela.Fr/", true},
      {"HTTP://WWW.MIROVELA.FR/", false},
      // Documents whose address is not an https one, whatever they hold.
      {"blob:https://www.mirovela.fr/0f3c", false},
      {"data:text/html,https://www.mirovela.fr/", false},
      {"about:blank", false},
      {"javascript:'https://www.mirovela.fr/'", false},
      // Empty and unparsable.
      {"", false},
      {"https", false},
      {"https:", false},
      {"https://", false},
      {"https:www.mirovela.fr", false},
      {"https:///www.mirovela.fr/", false},
      {"https://[::1]/", false},
      {"https://:443/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isTrustedDocumentAddress(c.address, "mirovela.fr"), c.trusted) << c.address;
}

TEST(TrustedDocument, NoHomeDomainTrustsNothing) {
  EXPECT_FALSE(isTrustedDocumentAddress("https://www.mirovela.fr/", ""));
  EXPECT_FALSE(isTrustedDocumentAddress("https://./", ""));
}

TEST(TrustedDocument, FollowsTheHomeDomainItIsGiven) {
  EXPECT_TRUE(isTrustedDocumentAddress("https://intranet.example.org/", "example.org"));
  EXPECT_TRUE(isTrustedDocumentAddress("https://intranet.example.org/", "EXAMPLE.ORG"));
  EXPECT_FALSE(isTrustedDocumentAddress("https://www.mirovela.fr/", "example.org"));
}

}  // namespace
}  // namespace mirovela
