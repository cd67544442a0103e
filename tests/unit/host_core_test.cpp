// The host core on the fake platform: a call's way from the page through the
// sender rule and the bridge to its reply, the UI work queue, the
// clipboard grant, and the failure table's outcomes, none of which the
// process survives on a real platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "bridge/bridge.h"
#include "host/browser_host.h"
#include "host/host_failure.h"

namespace mirovela {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

HostOptions options() {
  HostOptions o;
  o.title = "Mirovela";
  o.userDataFolder = "/profile";
  o.homeDomain = "mirovela.fr";
  return o;
}

BrowserHost& createHost() {
  Expected<UntilProcessEnd<BrowserHost>> created = BrowserHost::create(options());
  EXPECT_TRUE(created.ok()) << created.error().text();
  return **created;
}

constexpr char kEchoCall[] = R"({"id":7,"method":"echo","params":["x"]})";

TEST(HostCore, AnswersCallsFromTheApplicationsOwnDocumentsOnly) {
  struct Case {
    const char* sender;
    bool answered;
  };
  const Case cases[] = {
      {"https://www.mirovela.fr/webe/index.php", true},
      {"https://mirovela.fr/", true},
      {"http://www.mirovela.fr/", false},  // anyone on the path can write into it
      {"https://mirovela.fr.example/", false},
      {"https://example.com/", false},
      {"", false},  // a sender that could not be read
  };
  for (const Case& c : cases) {
    fake::Engine& engine = fake::reset();
    BrowserHost& host = createHost();
    int calls = 0;
    ASSERT_FALSE(host.bind("echo", [&](std::string s) {
      ++calls;
      return s + s;
    }));
    engine.events->message(kEchoCall, true, c.sender, 0, {});
    host.run();  // serves the wake-up the reply asked for
    EXPECT_EQ(calls, c.answered ? 1 : 0) << c.sender;
    ASSERT_EQ(engine.evaluated.size(), 1u) << c.sender;
    EXPECT_THAT(engine.evaluated[0], HasSubstr(c.answered ? "\"xx\"" : "reject")) << c.sender;
    EXPECT_THAT(engine.posted, ElementsAre(kEchoCall)) << c.sender;
  }
}

TEST(HostCore, PutsTheTransportFirstAndTheBindingStubsAfterIt) {
  fake::Engine& engine = fake::reset();
  BrowserHost& host = createHost();
  ASSERT_FALSE(host.bind("echo", [](std::string s) { return s; }));
  host.addDocumentScript("/* the shell's */");
  host.navigate("https://www.mirovela.fr/");
  ASSERT_EQ(engine.documentScripts.size(), 3u);
  EXPECT_EQ(engine.documentScripts[0], fake::kTransportScript);
  EXPECT_THAT(engine.documentScripts[1], HasSubstr("echo"));
  EXPECT_EQ(engine.documentScripts[2], "/* the shell's */");
  EXPECT_THAT(engine.navigated, ElementsAre("https://www.mirovela.fr/"));
  host.close();
  EXPECT_TRUE(engine.closed);
}

TEST(HostCore, RunsDispatchedWorkInQueueOrderThroughNestedLoops) {
  fake::Engine& engine = fake::reset();
  BrowserHost& host = createHost();
  std::vector<int> order;
  host.dispatch([&] {
    order.push_back(1);
    host.dispatch([&] { order.push_back(4); });
    // A loop of its own inside a work item (a message box's) serves a
    // wake-up: it goes on with the queue where the outer drain stands, so
    // what was queued first still runs first.
    engine.wakesPending = 1;
    engine.serveWakes();
    order.push_back(2);
  });
  host.dispatch([&] { order.push_back(3); });
  host.run();
  EXPECT_THAT(order, ElementsAre(1, 3, 4, 2));

  // Once run has returned, queued work is dropped.
  host.dispatch([&] { order.push_back(5); });
  engine.wakesPending = 1;
  engine.serveWakes();
  EXPECT_THAT(order, ElementsAre(1, 3, 4, 2));
}

TEST(HostCore, WorkThatThrowsDoesNotStopTheQueue) {
  fake::reset();
  BrowserHost& host = createHost();
  bool after = false;
  host.dispatch([] { throw 1; });
  host.dispatch([&] { after = true; });
  host.run();
  EXPECT_TRUE(after);
}

TEST(HostCore, DropsTheLostDocumentsRepliesAndGivesUpAtTheThirdEnd) {
  fake::Engine& engine = fake::reset();
  BrowserHost& host = createHost();
  ASSERT_FALSE(host.bind("echo", [](std::string s) { return s; }));
  // A call answered, its reply queued, and the document gone before the
  // reply ran: it must not run in the document that replaces it.
  engine.events->message(kEchoCall, true, "https://www.mirovela.fr/", 0, {});
  EXPECT_TRUE(engine.events->browserEnded());
  EXPECT_TRUE(engine.events->browserEnded());
  EXPECT_TRUE(engine.notices.empty());
  EXPECT_FALSE(engine.endStatus.has_value());
  // The third end within a minute: the failure table's row, its log line,
  // the notice, and status 1.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(engine.events->browserEnded());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr(" the browser ended three times within a minute: giving up\n"));
  EXPECT_THAT(
      engine.notices,
      ElementsAre("Mirovela: Le navigateur intégré s'est arrêté plusieurs fois de suite.\n\n"
                  "Relancez Mirovela. Si le problème continue, redémarrez l'ordinateur."));
  EXPECT_EQ(engine.endStatus, 1);
  host.run();
  EXPECT_THAT(engine.evaluated, IsEmpty());
}

// Each reply, and each echo, reaches only the document whose call it
// answers: ids start again at 1 in every document, so a reply that lands
// in the next one settles a call that document never made.
TEST(HostCore, AnswersEachCallOnlyInTheDocumentThatMadeIt) {
  constexpr char kSender[] = "https://www.mirovela.fr/webe/index.php";
  enum class Then { nothing, nextDocument, browserEnded };
  struct Case {
    const char* what;
    Then beforeCall;        // what happens after document 1 started, before the call
    DocumentNumber caller;  // the document the platform says sent it
    Then beforeReply;       // what happens before the reply's turn
    bool answered;          // the reply runs (in document 1 or the caller's)
    bool echoed;
  };
  const Case cases[] = {
      {"a call answered in its own document", Then::nothing, 1, Then::nothing, true, true},
      {"the next document commits before the reply", Then::nothing, 1, Then::nextDocument, false,
       true},
      {"the process ends before the reply", Then::nothing, 1, Then::browserEnded, false, true},
      {"a call that arrives after the process ended", Then::browserEnded, 1, Then::nothing, false,
       false},
      {"a call from the old document once the next one is shown", Then::nextDocument, 1,
       Then::nothing, false, false},
      {"a call from a document the platform knows is gone", Then::nothing, kGoneDocument,
       Then::nothing, false, false},
      {"a call from the next document", Then::nextDocument, 2, Then::nothing, true, true},
  };
  const auto happen = [](fake::Engine& engine, Then what) {
    if (what == Then::nextDocument) engine.events->documentStarted(2);
    if (what == Then::browserEnded) EXPECT_TRUE(engine.events->browserEnded());
  };
  for (const bool throughAnswer : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (throughAnswer ? ", answered through the message" : ""));
      fake::Engine& engine = fake::reset();
      BrowserHost& host = createHost();
      int calls = 0;
      ASSERT_FALSE(host.bind("echo", [&](std::string s) {
        ++calls;
        return s;
      }));
      std::vector<std::string> answers;
      Bridge::Answer answer;
      if (throughAnswer) answer = [&](const std::string& reply) { answers.push_back(reply); };
      engine.events->documentStarted(1);
      happen(engine, c.beforeCall);
      engine.events->message(kEchoCall, true, kSender, c.caller, answer);
      happen(engine, c.beforeReply);
      host.run();
      const std::size_t replies = throughAnswer ? answers.size() : engine.evaluated.size();
      EXPECT_EQ(replies, c.answered ? 1u : 0u);
      if (throughAnswer) EXPECT_THAT(engine.evaluated, IsEmpty());
      EXPECT_EQ(engine.posted.size(), c.echoed ? 1u : 0u);
    }
  }
}

TEST(HostCore, GrantsClipboardReadsToTheApplicationsOwnDocuments) {
  fake::Engine& engine = fake::reset();
  createHost();
  EXPECT_TRUE(engine.events->mayReadClipboard("https://www.mirovela.fr/webe/"));
  EXPECT_FALSE(engine.events->mayReadClipboard("http://www.mirovela.fr/webe/"));
  EXPECT_FALSE(engine.events->mayReadClipboard("https://example.com/"));
}

TEST(FailureTable, CarriesOutEachStepsRow) {
  const std::string startFailed = "Mirovela: Mirovela cannot start: the engine";
  const std::string stopped =
      "Mirovela: Le navigateur intégré s'est arrêté plusieurs fois de suite.\n\n"
      "Relancez Mirovela. Si le problème continue, redémarrez l'ordinateur.";
  const std::string inUse =
      "Mirovela: Le profil de Mirovela est déjà utilisé par une autre fenêtre, ouverte avec une "
      "autre version du navigateur intégré (après une mise à jour, par exemple).\n\n"
      "Fermez les autres fenêtres de Mirovela, puis relancez Mirovela.";
  struct Case {
    HostStep step;
    bool logged;
    const std::string* notice;  // none when null
    int status;
  };
  const Case cases[] = {
      {HostStep::window, true, &startFailed, 0},
      {HostStep::engineMissing, true, &startFailed, 0},
      {HostStep::engineStart, true, &startFailed, 0},
      {HostStep::engineReady, true, nullptr, 1},
      {HostStep::settings, true, nullptr, 1},
      {HostStep::script, true, nullptr, 1},
      {HostStep::display, true, nullptr, 1},
      {HostStep::transport, true, nullptr, 1},
      {HostStep::profileInUse, true, &inUse, 1},
      {HostStep::closedWhileWaiting, false, nullptr, 0},
      {HostStep::browserStopped, true, &stopped, 1},
  };
  for (const Case& c : cases) {
    const int step = static_cast<int>(c.step);
    fake::Engine& engine = fake::reset();
    engine.createFailure = HostFailure{
        c.step, c.step == HostStep::closedWhileWaiting ? Error() : Error::make("Result: 80004005"),
        "the engine"};
    testing::internal::CaptureStderr();
    Expected<UntilProcessEnd<BrowserHost>> created = BrowserHost::create(options());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(created.ok()) << step;
    EXPECT_EQ(engine.endStatus, c.status) << step;
    if (c.logged) {
      EXPECT_THAT(log, HasSubstr(" Result: 80004005\n")) << step;
    } else {
      EXPECT_EQ(log, "") << step;
    }
    if (c.notice) {
      EXPECT_THAT(engine.notices, ElementsAre(*c.notice)) << step;
    } else {
      EXPECT_THAT(engine.notices, IsEmpty()) << step;
    }
  }
}

TEST(FailureTable, SettlesFailuresAfterCreateAndAtTheUiThreadsStart) {
  fake::Engine& engine = fake::reset();
  createHost();
  testing::internal::CaptureStderr();
  engine.events->failed({HostStep::script, Error::make("text contains a NUL character"), {}});
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("text contains a NUL character"));
  EXPECT_EQ(engine.endStatus, 1);
  EXPECT_THAT(engine.notices, IsEmpty());

  fake::Engine& again = fake::reset();
  again.uiThreadError = Error::make("cannot open the display");
  testing::internal::CaptureStderr();
  startUiThread();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(" cannot open the display\n"));
  EXPECT_EQ(again.endStatus, 1);

  fake::reset();
  startUiThread();
  EXPECT_FALSE(fake::engine().endStatus);
}

}  // namespace
}  // namespace mirovela
