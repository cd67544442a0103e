// The page shown when the application cannot be reached.
#include <gtest/gtest.h>

#include "host/offline_page.h"

namespace mirovela {
namespace {

TEST(OfflinePage, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(escapeHtml(R"(<a href="x" onclick='y'>&amp;</a>)"),
            "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(escapeHtml("https://www.mirovela.fr/webe/index.php?a=1"),
            "https://www.mirovela.fr/webe/index.php?a=1");
  EXPECT_EQ(escapeHtml("é\xff"), "é\xff");  // bytes pass; the page is UTF-8
}

TEST(OfflinePage, ShowsTheAddressAsTextWithARetryButton) {
  const std::string hostile =
      "https://www.mirovela.fr/webe/x?<script>alert(1)</script>&q=\"'><img src=x onerror=y>";
  const std::string page = offlinePage("Mirovela", hostile);
  EXPECT_NE(page.find("<html lang=\"fr\">"), std::string::npos);
  EXPECT_NE(page.find(">Réessayer</button>"), std::string::npos);
  EXPECT_NE(page.find("id=\"retry\" autofocus"), std::string::npos);  // Return retries
  EXPECT_NE(
      page.find("onclick=\"location.replace(document.getElementById('address').textContent)\""),
      std::string::npos);
  EXPECT_NE(page.find("L'application est injoignable"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"address\" id=\"address\">" + escapeHtml(hostile) + "</p>"),
            std::string::npos);
  // Nothing of the address survives as markup: the only script-like text
  // is the button's own handler, and there is no image at all.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
}

}  // namespace
}  // namespace mirovela
