#include "main/external_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirovela {
namespace {

// Shared by the tests and never changed. It is built before main runs, so schemeList must not
// depend on objects that another source file initializes at run time.
const std::vector<std::string> kDefault = schemeList("http,https,mailto,tel");

TEST(ExternalAddress, LetsTheAllowedSchemesThroughInAnyLetterCase) {
  for (const char* address :
       {"https://example.com/a?b=c#d", "http://example.com", "HTTPS://x.org",
        "mailto:someone@example.com", "MailTo:a@b.c", "tel:+33123456789",
        "https://example.com/path%20with%22quote%5C",
        // What names a local file elsewhere in an address is only text.
        "https://example.com/file:///c:/x", "https://example.com/?u=\\\\server\\share",
        // What cmd would act on, and a trailing backslash, are text too.
        "tel:+33%20&calc|x^y\\"}) {
    EXPECT_FALSE(checkExternalAddress(address, kDefault)) << address;
  }
}

// The scheme is the text before the first colon, reported in lower case, so
// "C:\\Windows\\calc.exe" is refused as c:. It is compared whole, which keeps httpx: and https-x:
// out. Text that does not start with a letter, or holds a character such as ~, is no scheme. The
// first case shows that a blank is reported ahead of the scheme.
TEST(ExternalAddress, RefusesEveryOtherSchemeByName) {
  const struct {
    const char* address;
    const char* reason;
  } cases[] = {
      {"ms-msdt:/id PCWDiagnostic", "refusing to open an address that holds a blank"},
      {"ms-msdt:/id", "refusing to open an address with the scheme ms-msdt:"},
      {"search-ms:query=x&crumb=location:\\\\evil\\share", "the scheme search-ms:"},
      {"ms-officecmd:{}", "the scheme ms-officecmd:"},
      {"shell:startup", "the scheme shell:"},
      {"vbscript:msgbox(1)", "the scheme vbscript:"},
      {"javascript:alert(1)", "the scheme javascript:"},
      {"file:///C:/Windows/System32/calc.exe", "the scheme file:"},
      {"FILE://server/share/x.exe", "the scheme file:"},
      {"C:\\Windows\\calc.exe", "the scheme c:"},
      {"blob:https://www.mirovela.fr/1234", "the scheme blob:"},
      {"data:text/html,x", "the scheme data:"},
      {"httpx://example.com", "the scheme httpx:"},
      {"ms-settings:display", "the scheme ms-settings:"},
      {"git+ssh://host/repo", "the scheme git+ssh:"},
      {"web.cal:x", "the scheme web.cal:"},
      {"https-x:y", "the scheme https-x:"},
      {"filex:thing", "the scheme filex:"},
      {"files:thing", "the scheme files:"},
      // Files on this machine or on a share: the handler would open or run them.
      {"file:calc.exe", "the scheme file:"},
      {"c:/Windows/System32/calc.exe", "the scheme c:"},
      {"C:calc.exe", "the scheme c:"},  // drive-relative
      {"z:", "the scheme z:"},
      {"", "refusing to open an empty address"},
      {"calc", "refusing to open an address without a scheme"},
      {"calc.exe", "without a scheme"},
      {"example.com/path", "without a scheme"},
      {"..\\x.exe", "without a scheme"},
      {"\\\\server\\share\\x.exe", "without a scheme"},
      {"//example.com", "without a scheme"},
      {"\\/server/share", "without a scheme"},
      {"/\\server\\share", "without a scheme"},
      {"\\Windows\\calc.exe", "without a scheme"},  // rooted on the current drive
      {"/tmp/x", "without a scheme"},
      {"1http://example.com", "without a scheme"},
      {"ht~tp://example.com", "without a scheme"},
      {":foo", "without a scheme"},
  };
  for (const auto& c : cases) {
    const Error e = checkExternalAddress(c.address, kDefault);
    ASSERT_TRUE(e) << c.address;
    EXPECT_NE(e.text().find(c.reason), std::string::npos) << c.address << ": " << e.text();
  }
}

TEST(ExternalAddress, RefusesWhatNoUrlParserWrites) {
  // Many of these have an allowed scheme, so the character alone must cause the refusal. Blanks
  // beyond ASCII count too: C2 A0 is the no-break space and E2 80 A8 the line separator U+2028.
  // The explicit length 23 keeps the NUL and the b after it in the text.
  for (const std::string address :
       {std::string("https://example.com/a b"), std::string("https://example.com/\t"),
        std::string("https://example.com/\"&calc"), std::string("https://example.com/\r\nx"),
        std::string("https://example.com/\x7f"), std::string("https://example.com/a\0b", 23),
        std::string(" https://example.com"), std::string("https://example.com\\ "),
        // What a URL parser would drop first, to leave "file:".
        std::string("  file:///c:/x"), std::string("\x01\x1f file:///c:/x"),
        std::string("fi\tle:///c:/x"), std::string("\nfi\r\nle:///c:/x"), std::string(" C:\\x"),
        std::string("   "), std::string("http://example.com/a b\"c\\d"),
        std::string("https://exa\xc2\xa0mple.com"),
        std::string("https://example.com/\xe2\x80\xa8")}) {
    const Error e = checkExternalAddress(address, kDefault);
    ASSERT_TRUE(e) << address;
    EXPECT_NE(e.text().find("holds a blank, a double quote, a control character"),
              std::string::npos)
        << e.text();
  }
  // A backslash or a quote written the URL way is ordinary text.
  EXPECT_FALSE(checkExternalAddress("https://example.com/a\\b", kDefault));
}

// Two hexadecimal digits must follow each %. In %APPDATA% the A is such a digit but the P is not,
// so the address is refused; in %%20 the first % already fails. Escapes are not decoded, so %0A
// passes as text.
TEST(ExternalAddress, RefusesAPercentSignThatStartsNoEscape) {
  // Whole escapes, in either letter case, are the URL's own text.
  for (const char* address :
       {"https://example.com/a%20b%2Fc%2fd%C3%A9", "https://example.com/?q=100%25",
        "mailto:a@b.c?subject=%E2%82%AC%0A", "https://example.com/%aF%Af"}) {
    EXPECT_FALSE(checkExternalAddress(address, kDefault)) << address;
  }
  // What the handler start would replace with the user's own values.
  for (const char* address :
       {"https://evil.example/?u=%USERNAME%&h=%COMPUTERNAME%", "https://evil.example/%PATH%",
        "mailto:x@evil.example?body=%APPDATA%", "https://evil.example/%%20",
        "https://evil.example/%2", "https://evil.example/%", "https://evil.example/%2G",
        "https://evil.example/%g0", "https://evil.example/100%"}) {
    const Error e = checkExternalAddress(address, kDefault);
    ASSERT_TRUE(e) << address;
    EXPECT_EQ(e.text(),
              "refusing to open an address that holds a % not followed by two hexadecimal digits")
        << address;
  }
}

TEST(ExternalAddress, ReadsNoEscapeDigitPastTheEnd) {
  // The text goes on in memory with hex digits beyond the address's end:
  // an escape check that reads past it would take "%2" or "%" for whole.
  const std::string memory = "https://evil.example/%20ff";
  for (std::size_t cut : {memory.size() - 3, memory.size() - 4}) {
    const std::string_view address(memory.data(), cut);
    EXPECT_TRUE(checkExternalAddress(address, kDefault)) << address;
  }
}

TEST(ExternalAddress, TakesTheListThatTheBuildNames) {
  // Entries are trimmed, put in lower case and kept in order, and blank ones are dropped, so a
  // stray comma adds no empty scheme.
  EXPECT_EQ(schemeList(" HTTPS, ,mailto,,Tel "),
            (std::vector<std::string>{"https", "mailto", "tel"}));
  EXPECT_TRUE(schemeList("").empty());
  const std::vector<std::string> webOnly = schemeList("https");
  EXPECT_FALSE(checkExternalAddress("https://x.org", webOnly));
  EXPECT_TRUE(checkExternalAddress("http://x.org", webOnly));
  EXPECT_TRUE(checkExternalAddress("mailto:a@b.c", webOnly));
  // An empty list allows nothing, not even https; there is no built-in fallback.
  EXPECT_TRUE(checkExternalAddress("https://x.org", {}));
}

}  // namespace
}  // namespace mirovela
