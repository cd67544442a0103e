// The home domain is written into the routing script's text; whatever it
// holds must stay one JS string literal, in lower case, with no NUL in the
// script (it is handed to the browser as a NUL-terminated string).
#include <gtest/gtest.h>

#include <string>

#include "main/shell.h"

namespace {

// The literal the script assigns to homeDomain.
std::string domainLiteralIn(const std::string& script) {
  const std::string head = "var homeDomain = ";
  auto start = script.find(head);
  if (start == std::string::npos) return "<no homeDomain>";
  start += head.size();
  auto end = script.find(";\n", start);
  if (end == std::string::npos) return "<unterminated>";
  return script.substr(start, end - start);
}

TEST(RoutingScript, DomainIsOneSafeLowerCaseLiteral) {
  struct Case {
    std::string domain;
    std::string literal;
  };
  const Case cases[] = {
      {"mirovela.fr", R"("mirovela.fr")"},
      {"MiroVela.FR", R"("mirovela.fr")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a';alert(1);'", R"("a';alert(1);'")"},
      {"a\nb\rc", R"("a\nb\rc")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},  // JS line terminators
      {"\xC3\x89.fr", R"("\u00c9.fr")"},                  // only ASCII letters are lowered
      {"bad\xFF", R"("bad\ufffd")"},                      // invalid UTF-8
  };
  for (const Case& c : cases) {
    const std::string script = mirovela::routingScript(c.domain);
    EXPECT_EQ(domainLiteralIn(script), c.literal) << "domain: " << c.domain;
    EXPECT_EQ(script.find('\0'), std::string::npos) << "domain: " << c.domain;
  }
}

}  // namespace
