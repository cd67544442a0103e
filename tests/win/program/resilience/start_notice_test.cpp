// A start that fails for another reason than a missing runtime: the notice
// says the browser could not start and gives the error's code.
#include "resilience.h"

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;

TEST(StartNotice, AnyOtherStartFailureSaysTheBrowserCouldNotStartAndGivesTheCode) {
  // The missing runtime (80070002, or no loader at all) keeps its own
  // notice: Program.NoticeWhen... cover those.
  for (const char* code : {"80004005", "80070005", "8007139f"}) {
    ProgramOptions o;
    o.fail = std::string("env-call=") + code;
    std::optional<MessageBoxInfo> box;
    o.whileRunning = [&](ProgramRun& run) { box = takeMessageBox(run); };
    ProgramRun run(o);
    ASSERT_TRUE(box.has_value()) << code << run.log;
    EXPECT_EQ(box->caption, "Mirovela");
    EXPECT_EQ(box->text, std::string("Le navigateur intégré n'a pas pu démarrer.\n\n"
                                     "Code d'erreur : ") +
                             code +
                             "\n\nRelancez Mirovela. Si le problème continue, "
                             "redémarrez l'ordinateur.");
    EXPECT_TRUE(box->hasIcon);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_THAT(logTexts(run.log), ElementsAre(std::string("Result: ") + code));
  }
}

}  // namespace
}  // namespace mirovela::test
