// The one rule for an address in the log: scheme, host and path only,
// bounded, and never the query, the fragment or the user info.
#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "base/logged_address.h"

namespace mirovela {
namespace {

const std::string kCut(kLogCutMark);

TEST(LoggedAddressTest, KeepsSchemeHostAndPathOnly) {
  struct Case {
    std::string address, logged;
  } cases[] = {
      {"https://www.mirovela.fr/webe/index.php", "https://www.mirovela.fr/webe/index.php"},
      {"https://www.mirovela.fr/reset?token=s3cr3t&user=7",
       "https://www.mirovela.fr/reset?" + kCut},
      {"https://www.mirovela.fr/app#session=abc", "https://www.mirovela.fr/app#" + kCut},
      {"https://www.mirovela.fr/a#frag?still-fragment", "https://www.mirovela.fr/a#" + kCut},
      {"https://user:password@www.mirovela.fr/x", "https://www.mirovela.fr/x"},
      {"https://a@b@host.example:8443/p", "https://host.example:8443/p"},
      // The '?' ends the authority: what comes before it is no port.
      {"https://user:secret?@host.example/", "https://user?" + kCut},
      {"https://[::1]:8080/x?q", "https://[::1]:8080/x?" + kCut},
      {"HTTPS://Host.Example/Path", "https://Host.Example/Path"},
      // A backslash ends the authority as browsers read it.
      {"https://host.example\\@evil.example/", "https://host.example\\@evil.example/"},
      {"mailto:someone@mirovela.fr?subject=token", "mailto:someone@mirovela.fr?" + kCut},
      {"blob:https://foreign.example/0f1e", "blob:https://foreign.example/0f1e"},
      {"data:text/plain;base64,c2VjcmV0", "data:text/plain;base64," + kCut},
      {"about:blank", "about:blank"},
      // Escapes as they stand, not decoded: %3F is part of the path.
      {"https://h.example/a%3Fb%20c?t=1", "https://h.example/a%3Fb%20c?" + kCut},
      {"https://h\xC3\xA9.example/caf\xC3\xA9", "https://h\xC3\xA9.example/caf\xC3\xA9"},
      {"https://h.example/\xFF", "https://h.example/\xEF\xBF\xBD"},  // invalid UTF-8
      // A page's address never starts a line of its own.
      {"https://h.example/a\nb\r c\x7F", "https://h.example/a%0Ab%0D%20c%7F"},
      {"www.mirovela.fr/reset?token=1", "(not an address)"},
      {"/relative/path?token=1", "(not an address)"},
      {"1http://x", "(not an address)"},
      {"token=s3cr3t", "(not an address)"},
      {"", "(no address)"},
  };
  for (const Case& c : cases) EXPECT_EQ(loggedAddress(c.address), c.logged) << c.address;
}

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(LoggedAddressTest, ALongAddressIsCutWithAMark) {
  const std::string start = "https://h.example/";
  const std::string exact = start + std::string(kMaxLoggedAddress - start.size(), 'a');
  EXPECT_EQ(loggedAddress(exact), exact);                          // at the bound: whole
  EXPECT_EQ(loggedAddress(exact + "?query"), exact + "?" + kCut);  // the query never counts

  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"ASCII", std::string(1000 * 1000, 'a')},
      {"two-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "\xC3\xA9";
         return s;
       }()},
      {"three-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "\xE2\x82\xAC";
         return s;
       }()},
      {"percent escapes",
       [] {
         std::string s = "xy";  // the bound falls inside an escape
         for (int i = 0; i < 300; ++i) s += "%41";
         return s;
       }()},
      {"escaped controls", std::string(300, '\n')},
  };
  for (const Case& c : cases) {
    const std::string logged = loggedAddress(start + c.path + "?token=s3cr3t");
    EXPECT_LE(characters(logged), kMaxLoggedAddress) << c.what;
    EXPECT_GE(characters(logged), kMaxLoggedAddress - 2) << c.what;
    EXPECT_EQ(logged.substr(logged.size() - kCut.size()), kCut) << c.what;
    EXPECT_EQ(logged.find("token"), std::string::npos) << c.what;
    const std::string kept = logged.substr(0, logged.size() - kCut.size());
    // Never half a character or half an escape before the mark.
    EXPECT_NE(static_cast<unsigned char>(kept.back()) & 0xC0, 0xC0) << c.what;
    EXPECT_EQ(kept.rfind('%') == std::string::npos ? 3 : kept.size() - kept.rfind('%'), 3u)
        << c.what << ": " << kept.substr(kept.size() - 4);
  }
}

}  // namespace
}  // namespace mirovela
