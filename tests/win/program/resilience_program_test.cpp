// The program when the browser misbehaves after start-up: document scripts
// that register slowly, processes of the browser that end, a page the
// network failed and a network that comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "program_harness.h"

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

ProgramOptions withScript(std::vector<std::string> script) {
  ProgramOptions o;
  o.script = std::move(script);
  return o;
}

std::size_t countOf(const ProgramRun& run, const std::string& call) { return run.all(call).size(); }

// Position of the first trace line with this call after index from, or npos.
std::size_t indexOf(const std::vector<std::string>& calls, const std::string& call,
                    std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i] == call) return i;
  return std::string::npos;
}

// ---- honest notices ----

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

// ---- document scripts before the first document ----

TEST(DocumentScripts, TheFirstDocumentHasTheBridgeAndTheRouting) {
  // Each registration completes 300 ms after it was made; a document gets
  // only the scripts that completed before it was created.
  ProgramOptions o = withScript({"close"});
  o.env["MIROVELA_FAKE_SCRIPT_DELAY_MS"] = "300";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  std::vector<std::string> ids;
  for (const auto& add : run.all("WebView.AddScriptToExecuteOnDocumentCreated"))
    ids.push_back(add["id"]);
  ASSERT_EQ(ids.size(), 3u);  // the transport, the stub, the routing script, in this order
  const auto adds = run.all("WebView.AddScriptToExecuteOnDocumentCreated");
  EXPECT_EQ(adds[0]["script"], "window.external={invoke:s=>window.chrome.webview.postMessage(s)}");
  EXPECT_THAT(adds[1]["script"].get<std::string>(), HasSubstr("\"openExternal\""));
  EXPECT_THAT(adds[2]["script"].get<std::string>(), HasSubstr("mirovela.fr"));
  const auto document = run.first("Document.created");
  ASSERT_FALSE(document.is_null()) << run.log;
  EXPECT_EQ(document["uri"], kStartUrl);
  EXPECT_EQ(document["scripts"], nlohmann::json(ids));
  EXPECT_EQ(document["missing"], nlohmann::json::array());
  EXPECT_EQ(countOf(run, "WebView.Navigate"), 1u);
}

// ---- the browser's processes end ----

struct KindCase {
  const char* kind;
  bool newBrowser;
  bool reload;
};

class ProcessFailedKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ProcessFailedKind, IsMendedAsItDeserves) {
  const KindCase& c = GetParam();
  ProgramOptions o =
      withScript({"wait 200", std::string("process-failed ") + c.kind, "wait 1500",
                  "message https://www.mirovela.fr/webe/index.php "
                  "\"{\\\"id\\\":1,\\\"method\\\":\\\"nothing\\\",\\\"params\\\":[]}\"",
                  "wait 300", "close"});
  o.env["MIROVELA_FAKE_SCRIPT_DELAY_MS"] = "50";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << c.kind << run.log;
  const auto environments = run.all(kEnvironmentEntry);
  ASSERT_EQ(environments.size(), c.newBrowser ? 2u : 1u) << c.kind;
  EXPECT_EQ(countOf(run, "WebView.Reload"), c.reload ? 1u : 0u) << c.kind;
  const auto documents = run.all("Document.created");
  ASSERT_EQ(documents.size(), c.newBrowser || c.reload ? 2u : 1u) << c.kind;
  if (c.newBrowser) {
    // The same profile, the same scripts in the same order, the same
    // settings, and the start address in the same window.
    EXPECT_EQ(environments[1]["userDataFolder"], environments[0]["userDataFolder"]);
    const auto controllers = run.all("Environment.CreateCoreWebView2Controller");
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[1]["hwnd"], controllers[0]["hwnd"]);
    const auto adds = run.all("WebView.AddScriptToExecuteOnDocumentCreated");
    ASSERT_EQ(adds.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(adds[3 + i]["script"], adds[i]["script"]) << i;
    EXPECT_EQ(countOf(run, "Settings.put_AreDevToolsEnabled"), 2u);
    EXPECT_EQ(countOf(run, "Settings.put_AreDefaultContextMenusEnabled"), 2u);
    EXPECT_EQ(countOf(run, "WebView.add_WebMessageReceived"), 2u);
    const auto navigations = run.all("WebView.Navigate");
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(navigations[1]["uri"], kStartUrl);
    EXPECT_EQ(documents[1]["missing"], nlohmann::json::array());
    EXPECT_EQ(documents[1]["scripts"].size(), 3u);
    // Nothing was called on the dead browser after it ended.
    for (const auto& line : run.trace())
      EXPECT_FALSE(line.contains("hr") && line["hr"] == "8007139f") << line.dump();
    EXPECT_EQ(countOf(run, "Controller.Close"), 1u);
  }
  // The new document is served: the message after the end gets its reply.
  const auto replies = run.all("WebView.ExecuteScript");
  ASSERT_EQ(replies.size(), 1u) << c.kind;
  EXPECT_THAT(replies[0]["script"].get<std::string>(), HasSubstr("window._rpc.settle(1,"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessFailedKind,
                         ::testing::Values(KindCase{"browser-exited", true, false},
                                           KindCase{"render-exited", false, true},
                                           KindCase{"render-unresponsive", false, true},
                                           KindCase{"frame-render-exited", false, false},
                                           KindCase{"gpu-exited", false, false},
                                           KindCase{"utility-exited", false, false}),
                         [](const auto& info) {
                           std::string name = info.param.kind;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(ProcessFailed, RepliesToTheLostDocumentAreDropped) {
  // A call whose reply is queued when the page's process ends: the reply
  // would run in the new document's registry, so it never runs. A call
  // from the new document is answered.
  const std::string call =
      "message https://www.mirovela.fr/webe/index.php "
      "\"{\\\"id\\\":1,\\\"method\\\":\\\"nothing\\\",\\\"params\\\":[]}\"";
  for (const char* kind : {"render-exited", "browser-exited"}) {
    ProgramOptions o = withScript({"wait 200", call, std::string("+process-failed ") + kind,
                                   "wait 1500", call, "wait 300", "close"});
    ProgramRun run(o);
    ASSERT_EQ(run.exitCode, 0u) << kind << run.log;
    const auto calls = run.calls();
    const std::size_t failed = indexOf(calls, "ProcessFailed.raise");
    ASSERT_NE(failed, std::string::npos);
    const auto replies = run.all("WebView.ExecuteScript");
    EXPECT_EQ(replies.size(), 1u) << kind;
    EXPECT_GT(indexOf(calls, "WebView.ExecuteScript"), failed) << kind;
  }
}

TEST(ProcessFailed, ThreeEndsWithinAMinuteGiveUpWithANotice) {
  ProgramOptions o = withScript({"wait 200", "process-failed browser-exited", "wait 800",
                                 "process-failed render-exited", "wait 800",
                                 "process-failed browser-exited", "wait 3000", "close"});
  std::optional<MessageBoxInfo> box;
  o.whileRunning = [&](ProgramRun& run) { box = takeMessageBox(run); };
  ProgramRun run(o);
  ASSERT_TRUE(box.has_value()) << run.log;
  EXPECT_EQ(box->caption, "Mirovela");
  EXPECT_EQ(box->text,
            "Le navigateur intégré s'est arrêté plusieurs fois de suite.\n\n"
            "Relancez Mirovela. Si le problème continue, redémarrez l'ordinateur.");
  EXPECT_EQ(run.exitCode, 1u) << run.log;
  // Mended twice, then no third browser.
  EXPECT_EQ(countOf(run, kEnvironmentEntry), 2u);
  EXPECT_EQ(countOf(run, "WebView.Reload"), 1u);
  EXPECT_THAT(logTexts(run.log).back(), "the browser ended three times within a minute: giving up");
}

// ---- a page the network failed ----

struct NetworkCase {
  const char* completion;  // of navigation-completed
  bool waits;              // a network coming back mends it
};

class FailedNavigation : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(FailedNavigation, IsLoadedAgainOnlyWhenTheNetworkComesBack) {
  const NetworkCase& c = GetParam();
  ProgramOptions o = withScript({"wait 200", std::string("navigation-completed ") + c.completion,
                                 "connectivity none", "wait 300", "connectivity local", "wait 300",
                                 "connectivity internet", "wait 300", "close"});
  o.env["MIROVELA_FAKE_NETWORK"] = "1";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << c.completion << run.log;
  EXPECT_EQ(run.first("NetworkList.register")["hr"], "00000000");
  ASSERT_EQ(countOf(run, "NetworkList.Advise"), 1u) << run.log;
  const auto calls = run.calls();
  const std::size_t offline = indexOf(calls, "Script.connectivity");
  const std::size_t back = indexOf(calls, "Script.connectivity", offline + 1);
  ASSERT_NE(back, std::string::npos);
  const std::size_t internet = indexOf(calls, "Script.connectivity", back + 1);
  const std::size_t reload = indexOf(calls, "WebView.Reload");
  // At the first report of a usable network (a local one), and never while offline.
  if (c.waits) EXPECT_TRUE(reload > back && reload < internet) << c.completion;
  EXPECT_EQ(countOf(run, "WebView.Reload"), c.waits ? 1u : 0u) << c.completion;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailedNavigation,
    ::testing::Values(NetworkCase{"disconnected", true}, NetworkCase{"connection-aborted", true},
                      NetworkCase{"cannot-connect", true}, NetworkCase{"timeout", true},
                      NetworkCase{"host-name-not-resolved", true}, NetworkCase{"ok", false},
                      NetworkCase{"operation-canceled", false}, NetworkCase{"unknown", false}),
    [](const auto& info) {
      std::string name = info.param.completion;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(FailedNavigation, AReloadThatFailsAgainWaitsForTheNextReport) {
  ProgramOptions o = withScript(
      {"wait 200", "navigation-completed cannot-connect", "connectivity internet", "wait 200",
       "navigation-completed cannot-connect", "wait 500", "connectivity internet", "wait 200",
       "navigation-completed ok", "connectivity internet", "wait 200", "close"});
  o.env["MIROVELA_FAKE_NETWORK"] = "1";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(countOf(run, "WebView.Reload"), 2u) << run.log;
}

}  // namespace
}  // namespace mirovela::test
