// A page that asks for a new window (window.open, a form with a target, a
// link opened by script), with or without a user's gesture, never gets
// one: the request is handled, the application's addresses load in the
// program's own window, and any other address is refused and logged
// (one that the opener accepts goes to the system's handler).
#include "resilience.h"

namespace mirovela::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

struct Request {
  const char* how;
  const char* gesture;
};

const Request kRequests[] = {{"window-open", "user"}, {"window-open", "script"},
                             {"form", "user"},        {"form", "script"},
                             {"link", "user"},        {"link", "script"}};

TEST(NewWindow, EveryKindIsHandledAndNeverOpensASecondWindow) {
  const std::string internal = "https://www.mirovela.fr/webe/facture.php?id=42";
  const std::string refused = "ftp://files.example/a.pdf?token=secret";
  std::vector<std::string> script;
  for (const Request& r : kRequests) {
    script.push_back(std::string("new-window ") + r.how + " " + r.gesture + " " + internal);
    script.push_back(std::string("new-window ") + r.how + " " + r.gesture + " " + refused);
  }
  script.push_back("wait 300");
  script.push_back("close");
  ProgramRun run(withScript(script));
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "NewWindow.popup"), 0u) << "a second window was opened";
  const auto answers = run.all("NewWindow.answer");
  ASSERT_EQ(answers.size(), 2 * std::size(kRequests)) << run.log;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    SCOPED_TRACE(a.dump());
    EXPECT_EQ(a["handled"], 1);
    EXPECT_EQ(a["newWindow"], 0);
    if (i % 2 == 0) {
      EXPECT_EQ(a["navigated"], internal) << "the application's address loads in the window";
    } else {
      EXPECT_TRUE(a["navigated"].is_null());
    }
  }
  // Each refusal is logged, without the address's query.
  const auto lines = logTexts(run.log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "refusing a new window for \"ftp://files.example/a.pdf?\xE2\x80\xA6\""),
            static_cast<long>(std::size(kRequests)))
      << run.log;
  EXPECT_THAT(run.log, Not(::testing::HasSubstr("secret")));
}

TEST(NewWindow, AnAddressTheOpenerAcceptsGoesToTheOpenerNotTheWindow) {
  // mailto: is an allowed scheme; Wine has no handler for it, so the
  // opener's launch is what this run shows: no navigation, no refusal.
  ProgramRun run(
      withScript({"new-window window-open user mailto:contact@mirovela.fr",
                  "new-window link script https://example.com/page", "wait 300", "close"}));
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "NewWindow.popup"), 0u);
  for (const auto& a : run.all("NewWindow.answer")) {
    EXPECT_EQ(a["handled"], 1) << a.dump();
    EXPECT_TRUE(a["navigated"].is_null()) << a.dump();
  }
  EXPECT_EQ(countOf(run, "NewWindow.answer"), 2u);
  for (const auto& line : logTexts(run.log))
    EXPECT_EQ(line.find("refusing a new window"), std::string::npos) << line;
}

}  // namespace
}  // namespace mirovela::test
