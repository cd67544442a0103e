// The program as a user meets it: its window, its browser calls in order,
// its answers to permission requests, its failures and how it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "program_harness.h"
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

namespace mirovela::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

ProgramOptions closingAfterNavigation() {
  ProgramOptions o;
  o.script = {"close"};
  return o;
}

// The calls that make up start-up, without the ones that follow window
// events (focus, moves, later bounds).
std::vector<std::string> startupCalls(const ProgramRun& run) {
  std::vector<std::string> out;
  bool boundsSeen = false;
  for (const auto& call : run.calls()) {
    if (call == "window-snapshot" || call.rfind("Script.", 0) == 0 ||
        call == "Controller.MoveFocus" || call == "Controller.NotifyParentWindowPositionChanged")
      continue;
    if (call == "Controller.put_Bounds") {
      if (boundsSeen) continue;
      boundsSeen = true;
    }
    out.push_back(call);
  }
  return out;
}

TEST(Program, WindowBeforeTheBrowserExists) {
  ProgramRun run(closingAfterNavigation());
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  // The environment is asked for first, so that the browser's own start
  // overlaps the window's creation; the controller, on the window, after.
  for (const auto& s : run.all("window-snapshot"))
    if (s["at"] == "environment") EXPECT_NE(s["class"], "webview") << s.dump();
  const auto controller = run.first("Environment.CreateCoreWebView2Controller");
  ASSERT_FALSE(controller.is_null());
  nlohmann::json snap;
  for (const auto& s : run.all("window-snapshot"))
    if (s["class"] == "webview" && s["at"] == "controller") snap = s;
  ASSERT_FALSE(snap.is_null());
  EXPECT_EQ(snap["hwnd"], controller["hwnd"]);
  EXPECT_EQ(snap["class"], "webview");
  EXPECT_EQ(snap["caption"], "Mirovela");
  // WS_OVERLAPPEDWINDOW, visible by now; the system adds WS_CLIPSIBLINGS
  // and WS_EX_WINDOWEDGE to every overlapped window.
  EXPECT_EQ(std::stoul(snap["style"].get<std::string>(), nullptr, 16), 0x14CF0000ul) << snap.dump();
  EXPECT_EQ(std::stoul(snap["exStyle"].get<std::string>(), nullptr, 16), 0x100ul) << snap.dump();
  EXPECT_EQ(snap["rect"], nlohmann::json({320, 140, 1600, 940}));
  EXPECT_EQ(snap["visible"], 1);
  // No focus check here: between the window's creation and the controller's
  // request the program serves its messages, and a window that a test
  // running beside this one shows can take the activation meanwhile.
  // Program.FocusMovesIntoTheBrowser checks where the focus goes.
  EXPECT_EQ(snap["classIcon"], 1);
  EXPECT_EQ(snap["iconsEqual"], 1);
}

TEST(Program, BrowserCallsInOrder) {
  ProgramRun run(closingAfterNavigation());
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_THAT(
      startupCalls(run),
      ElementsAre(kEnvironmentEntry, "EnvironmentCompleted.Invoke",
                  "Environment.CreateCoreWebView2Controller", "ControllerCompleted.Invoke",
                  "Controller.get_CoreWebView2", "WebView.add_WebMessageReceived",
                  "WebView.add_PermissionRequested", "WebView.add_ProcessFailed",
                  "WebView.add_NavigationCompleted", "WebView.add_ContentLoading",
                  "WebView.add_NewWindowRequested", "Environment.add_BrowserProcessExited",
                  "Environment.get_BrowserVersionString",
                  "WebView.AddScriptToExecuteOnDocumentCreated", "Controller.put_Bounds",
                  "WebView.get_Settings", "Settings.put_AreDefaultContextMenusEnabled",
                  "Settings.put_AreDevToolsEnabled", "WebView.AddScriptToExecuteOnDocumentCreated",
                  "WebView.AddScriptToExecuteOnDocumentCreated",
                  // The first document waits for every script's registration.
                  "AddScriptCompleted.Invoke", "AddScriptCompleted.Invoke",
                  "AddScriptCompleted.Invoke", "WebView.Navigate", "ContentLoading.raise"));

  // Microsoft's loader calls the runtime with the profile folder and options
  // as the program gave them, and says the runtime is a folder it was led to.
  const auto env = run.first(kEnvironmentEntry);
  EXPECT_EQ(env["flag"], 1);
  EXPECT_EQ(env["runtimeKind"], 1);
  EXPECT_TRUE(env["options"].is_null());
  EXPECT_EQ(env["handler"], "set");
  EXPECT_EQ(env["userDataFolder"], run.localAppData() + "\\Mirovela");

  const auto scripts = run.all("WebView.AddScriptToExecuteOnDocumentCreated");
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0]["script"],
            "window.external={invoke:s=>window.chrome.webview.postMessage(s)}");
  EXPECT_THAT(scripts[1]["script"].get<std::string>(), HasSubstr("\"openExternal\""));
  EXPECT_THAT(scripts[2]["script"].get<std::string>(), HasSubstr("mirovela.fr"));

  EXPECT_EQ(run.first("Settings.put_AreDefaultContextMenusEnabled")["value"], 0);
  EXPECT_EQ(run.first("Settings.put_AreDevToolsEnabled")["value"], 0);
  EXPECT_EQ(run.first("WebView.Navigate")["uri"], kStartUrl);

  // The browser fills the client area of the 1280 by 800 window.
  const auto bounds = run.first("Controller.put_Bounds")["bounds"];
  EXPECT_EQ(bounds[0], 0);
  EXPECT_EQ(bounds[1], 0);
  EXPECT_GT(bounds[2].get<int>(), 1200);
  EXPECT_GT(bounds[3].get<int>(), 700);
  EXPECT_EQ(run.log, "");
}

TEST(Program, BoundsFollowResizingMinimisingAndRestoring) {
  ProgramOptions o;
  RECT client{}, restored{};
  std::vector<nlohmann::json> moveNotes;
  o.whileRunning = [&](ProgramRun& run) {
    ASSERT_TRUE(run.waitForCall("WebView.Navigate"));
    HWND w = run.mainWindow();
    ASSERT_NE(w, nullptr);
    const auto before = run.all("Controller.put_Bounds").size();
    SetWindowPos(w, nullptr, 100, 50, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(run.waitForCallCount("Controller.put_Bounds", before + 1));
    EXPECT_TRUE(run.waitForCall("Controller.NotifyParentWindowPositionChanged"));
    GetClientRect(w, &client);

    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(waitFor("empty bounds while minimised", [&] {
      const auto b = run.all("Controller.put_Bounds");
      return !b.empty() && b.back()["bounds"] == nlohmann::json({0, 0, 0, 0});
    }));
    ShowWindow(w, SW_RESTORE);
    EXPECT_TRUE(waitFor("the bounds restored", [&] {
      const auto b = run.all("Controller.put_Bounds");
      return !b.empty() && b.back()["bounds"][2].get<int>() == client.right;
    }));
    GetClientRect(w, &restored);
    PostMessageW(w, WM_CLOSE, 0, 0);
  };
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  const auto bounds = run.all("Controller.put_Bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["bounds"],
            nlohmann::json({0, 0, restored.right - restored.left, restored.bottom - restored.top}));
  EXPECT_GT(client.right, 900);
}

TEST(Program, FocusMovesIntoTheBrowser) {
  ProgramOptions o;
  o.delayMs = 300;  // the window is shown and activated well before the browser exists
  std::size_t afterDeactivate = 0, afterActivate = 0;
  o.whileRunning = [&](ProgramRun& run) {
    ASSERT_TRUE(run.waitForCall("WebView.Navigate"));
    HWND w = run.mainWindow();
    const auto start = run.all("Controller.MoveFocus").size();
    SendMessageW(w, WM_ACTIVATE, WA_INACTIVE, 0);
    afterDeactivate = run.all("Controller.MoveFocus").size() - start;
    SendMessageW(w, WM_ACTIVATE, WA_ACTIVE, 0);
    afterActivate = run.all("Controller.MoveFocus").size() - start;
    PostMessageW(w, WM_CLOSE, 0, 0);
  };
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(afterDeactivate, 0u);
  EXPECT_EQ(afterActivate, 1u);

  // The activation that came before the browser was ready moved the focus
  // the moment it was.
  const auto calls = run.calls();
  const auto ready = std::find(calls.begin(), calls.end(), "Environment.add_BrowserProcessExited");
  ASSERT_NE(ready, calls.end());
  EXPECT_EQ(*(ready + 1), "Controller.MoveFocus");
  EXPECT_EQ(run.first("Controller.MoveFocus")["reason"], 0);
}

TEST(Program, PermissionAnswers) {
  ProgramOptions o;
  o.script = {"permission 6 https://www.mirovela.fr/webe/index.php",
              "permission 6 https://app.mirovela.fr:8443/x",
              "permission 6 https://MIROVELA.FR/",
              "permission 6 http://www.mirovela.fr/webe/index.php",
              "permission 6 https://evil.example/",
              "permission 6 https://mirovela.fr.evil.example/",
              "permission 6 https://evilmirovela.fr/",
              "permission 6 file:///C:/mirovela.fr",
              "permission 2 https://www.mirovela.fr/",
              "permission 4 https://www.mirovela.fr/",
              "permission 6 https://www.mirovela.fr/ fail-uri",
              "permission 6 https://www.mirovela.fr/ fail-kind",
              "close"};
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  std::vector<int> states;
  for (const auto& a : run.all("PermissionRequested.answer")) states.push_back(a["state"]);
  EXPECT_THAT(states, ElementsAre(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST(Program, ClosesWithStatusZero) {
  ProgramOptions o;
  o.whileRunning = [](ProgramRun& run) {
    ASSERT_TRUE(run.waitForCall("WebView.Navigate"));
    PostMessageW(run.mainWindow(), WM_CLOSE, 0, 0);
  };
  ProgramRun run(o);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.log, "");
}

// ---- failures ----

struct FatalRow {
  const char* fail;
  const char* line;
  // The program that users get by default; else a build from the test
  // directory that carries the test runtime as its loader image.
  const char* program = nullptr;
};

class FatalFailure : public ::testing::TestWithParam<FatalRow> {};

TEST_P(FatalFailure, EndsWithOneLogLineAndStatusOne) {
  ProgramOptions o;
  if (GetParam().program) {
    o.program = GetParam().program;
    o.runtimeFolderPolicy = false;
  }
  o.fail = GetParam().fail;
  o.script = {"close"};
  bool boxSeen = false;
  o.whileRunning = [&](ProgramRun& run) {
    // Until it ends, or shows the box it must not show; that box is
    // dismissed at once, so that a wrong run ends too instead of sitting
    // out the time-out.
    waitFor("the end of the program or a message box",
            [&] { return !run.running() || findMessageBox(run.pid()).has_value(); });
    const auto box = findMessageBox(run.pid());
    boxSeen = box.has_value();
    if (box) dismissMessageBox(*box);
  };
  ProgramRun run(o);
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_THAT(logTexts(run.log), ElementsAre(GetParam().line));
  EXPECT_EQ(run.log.find('\r'), std::string::npos) << "lines end with a line feed alone";
  EXPECT_FALSE(boxSeen);
  EXPECT_TRUE(run.first("WebView.Navigate").is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FatalFailure,
    ::testing::Values(
        // Microsoft's loader hands a runtime's failed completion on to the
        // program as 80070002, whatever the runtime's code (so with every
        // code tried, E_ABORT and E_ACCESSDENIED among them).
        FatalRow{"env-completion=80004005", "Creating environment failed with 80070002"},
        FatalRow{"env-completion=8007139f", "Creating environment failed with 80070002"},
        // So only a loader that passes the code on shows that the program
        // writes the code it is given.
        FatalRow{"env-completion=80004005", "Creating environment failed with 80004005",
                 "mirovela_embedded.exe"},
        FatalRow{"env-completion=8007139f", "Creating environment failed with 8007139f",
                 "mirovela_embedded.exe"},
        FatalRow{"controller-completion=80004004", "Creating controller failed with 80004004"},
        FatalRow{"controller-call=80070005", "Creating controller failed with 80070005"},
        FatalRow{"get-settings", "Error getting browser settings: E=80004005"},
        FatalRow{"put-contextmenus", "Error setting AreDefaultContextMenusEnabled: E=80004005"},
        FatalRow{"put-devtools", "Error setting AreDevToolsEnabled: E=80004005"}));

// The program's notice, dismissed once seen, and whether the program's
// window stood behind it then.
struct NoticeSeen {
  std::optional<MessageBoxInfo> box;
  bool windowBehind = false;
};

void takeNotice(ProgramOptions& o, NoticeSeen& seen) {
  o.whileRunning = [&seen](ProgramRun& run) {
    waitFor("the program's notice, or its end",
            [&] { return findMessageBox(run.pid()).has_value() || !run.running(); });
    seen.box = findMessageBox(run.pid());
    seen.windowBehind = run.mainWindow() != nullptr && IsWindowVisible(run.mainWindow());
    if (seen.box) dismissMessageBox(*seen.box);
  };
}

// The notice shown when the browser cannot be started at all.
void expectNotice(ProgramOptions o, const std::string& logStart) {
  NoticeSeen seen;
  takeNotice(o, seen);
  ProgramRun run(o);
  ASSERT_TRUE(seen.box.has_value()) << run.log;
  const MessageBoxInfo* box = &*seen.box;
  const bool windowBehind = seen.windowBehind;
  EXPECT_EQ(box->caption, "Mirovela");
  EXPECT_EQ(box->text,
            "Le composant Microsoft Edge WebView2 est introuvable.\n\n"
            "Installez-le gratuitement depuis :\n"
            "https://developer.microsoft.com/microsoft-edge/webview2/\n"
            "puis relancez Mirovela.");
  EXPECT_TRUE(box->hasIcon);
  EXPECT_THAT(box->buttons, ElementsAre("OK"));
  EXPECT_TRUE(windowBehind);
  EXPECT_EQ(run.exitCode, 0u);
  const auto lines = logTexts(run.log);
  ASSERT_EQ(lines.size(), 1u) << run.log;
  EXPECT_EQ(lines[0].rfind(logStart, 0), 0u) << lines[0];
}

TEST(Program, NoticeWhenNoLoaderCanBeFound) {
  // A build that carries no loader image, with nothing beside it.
  ProgramOptions o;
  o.program = "mirovela_noloader.exe";
  o.runtimeFolderPolicy = false;
  expectNotice(o, "Error calling Webview2Loader: Unable to load WebView2Loader.dll from disk: ");
}

TEST(Program, NoticeWhenTheEnvironmentCallFindsNoRuntime) {
  // The runtime's entry fails at once; Microsoft's loader hands the code on
  // to the program unchanged. Only "no runtime" gets this notice; other
  // codes get the one that the browser could not start
  // (resilience/start_notice_test.cpp).
  ProgramOptions o;
  o.fail = "env-call=80070002";
  expectNotice(o, "Result: 80070002");
}

// A carried loader that cannot be mapped (a check refused it, a policy
// forbids it) is no missing runtime: the box says the browser could not
// start, with the error, and sends no one to install what is there.
TEST(Program, AnUnmappableLoaderIsNoMissingRuntime) {
  ProgramOptions o;
  o.program = "mirovela_unmappable.exe";
  o.runtimeFolderPolicy = false;
  NoticeSeen seen;
  takeNotice(o, seen);
  ProgramRun run(o);
  ASSERT_TRUE(seen.box.has_value()) << run.log;
  const MessageBoxInfo* box = &*seen.box;
  const bool windowBehind = seen.windowBehind;
  const std::string prefix =
      "Le navigateur intégré n'a pas pu démarrer.\n\nErreur : Error calling Webview2Loader: "
      "Unable to load WebView2Loader.dll from memory: ";
  EXPECT_EQ(box->text.rfind(prefix, 0), 0u) << box->text;
  EXPECT_EQ(box->text.find("WebView2 est introuvable"), std::string::npos) << box->text;
  EXPECT_TRUE(windowBehind);
  EXPECT_EQ(run.exitCode, 0u);
  const auto lines = logTexts(run.log);
  ASSERT_EQ(lines.size(), 1u) << run.log;
  EXPECT_EQ(lines[0].rfind("Error calling Webview2Loader: Unable to load WebView2Loader.dll from "
                           "memory: ",
                           0),
            0u)
      << lines[0];
}

TEST(Program, ClosedWhileWaitingForTheBrowserEndsQuietly) {
  ProgramOptions o;
  o.fail = "never-complete";
  bool boxSeen = false;
  o.whileRunning = [&](ProgramRun& run) {
    ASSERT_TRUE(run.waitForCall(kEnvironmentEntry));
    // The window comes after the environment's call.
    ASSERT_TRUE(waitFor("the program's window", [&] { return run.mainWindow() != nullptr; }));
    PostMessageW(run.mainWindow(), WM_CLOSE, 0, 0);
    waitFor("the end of the program or a message box",
            [&] { return !run.running() || findMessageBox(run.pid()).has_value(); });
    const auto box = findMessageBox(run.pid());
    boxSeen = box.has_value();
    if (box) dismissMessageBox(*box);
  };
  ProgramRun run(o);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_FALSE(boxSeen);
  EXPECT_EQ(run.log, "");
  std::vector<std::string> browserCalls;
  for (const auto& call : run.calls())
    if (call != "window-snapshot") browserCalls.push_back(call);
  EXPECT_THAT(browserCalls, ElementsAre(kEnvironmentEntry));
}

// A build whose loader image is the test runtime itself (the build's image
// override), nothing beside it and no policy: the image is mapped and its
// own entry called.
TEST(Program, StartsFromTheLoaderImageItCarries) {
  ProgramOptions o = closingAfterNavigation();
  o.program = "mirovela_embedded.exe";
  o.runtimeFolderPolicy = false;
  ProgramRun run(o);
  EXPECT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_FALSE(run.first("CreateCoreWebView2EnvironmentWithOptions").is_null());
  EXPECT_FALSE(run.first("WebView.Navigate").is_null());
}

// A WebView2Loader.dll saved beside the program (a download into the same
// folder does that) never runs inside it: the program starts from the
// loader it carries.
TEST(Program, ADllBesideTheProgramDoesNotRun) {
  TempDir marks;
  ProgramOptions o = closingAfterNavigation();
  o.beside = "planted_loader.dll";
  o.env["MIROVELA_PLANTED_MARKER"] = marks.file("ran");
  ProgramRun run(o);
  EXPECT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_FALSE(fileExists(marks.file("ran")));
  EXPECT_EQ(run.log, "");
  EXPECT_FALSE(run.first(kEnvironmentEntry).is_null());
  EXPECT_FALSE(run.first("WebView.Navigate").is_null());
}

// The planted DLL would show if it ran: the same file as the loader of a
// build that carries none.
TEST(Program, ThePlantedDllShowsWhenItRuns) {
  TempDir marks;
  ProgramOptions o = closingAfterNavigation();
  o.program = "mirovela_noloader.exe";
  o.runtimeFolderPolicy = false;
  o.beside = "planted_loader.dll";
  o.env["MIROVELA_PLANTED_MARKER"] = marks.file("ran");
  ProgramRun run(o);
  EXPECT_EQ(run.exitCode, 86u) << run.log;
  EXPECT_TRUE(fileExists(marks.file("ran")));
}

// The two ways Microsoft's loader reaches the program: mapped from the image
// the program carries, and found by name beside a build that carries none.
// Both hand over to the runtime folder the same way and make the same calls.
TEST(Program, MicrosoftsLoaderFoundByNameMakesTheSameCalls) {
  const std::vector<std::string> script = {"permission 6 https://www.mirovela.fr/webe/index.php",
                                           "close"};
  ProgramOptions mapped;
  mapped.script = script;
  ProgramOptions byName;
  byName.program = "mirovela_noloader.exe";
  byName.beside = "microsoft\\WebView2Loader.dll";
  byName.script = script;
  ProgramRun a(mapped);
  ProgramRun b(byName);
  ASSERT_EQ(a.exitCode, 0u) << a.log;
  ASSERT_EQ(b.exitCode, 0u) << b.log;
  // Window handles and the per-run profile folder differ; nothing else may.
  auto comparable = [](const ProgramRun& run) {
    std::vector<nlohmann::json> out;
    for (auto line : run.trace()) {
      for (const char* field : {"hwnd", "userDataFolder"}) line.erase(field);
      out.push_back(line);
    }
    return out;
  };
  const auto calls = comparable(a);
  EXPECT_EQ(calls, comparable(b));
  EXPECT_FALSE(a.first(kEnvironmentEntry).is_null());
  EXPECT_EQ(a.first(kEnvironmentEntry)["userDataFolder"], a.localAppData() + "\\Mirovela");
  EXPECT_EQ(b.first(kEnvironmentEntry)["userDataFolder"], b.localAppData() + "\\Mirovela");
}

// ---- the profile folder ----

TEST(ProfileFolder, FollowsLocalAppData) {
  for (const char* form : {"usual", "trailing-backslash"}) {
    TempDir base;
    ProgramOptions o = closingAfterNavigation();
    o.env["LOCALAPPDATA"] = std::string(base.path()) + (std::string(form) == "usual" ? "" : "\\");
    ProgramRun run(o);
    ASSERT_EQ(run.exitCode, 0u) << form << run.log;
    EXPECT_EQ(run.first(kEnvironmentEntry)["userDataFolder"], base.path() + "\\Mirovela") << form;
    const DWORD attributes = GetFileAttributesW(wideText(base.path() + "\\Mirovela").c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << form;
  }
}

TEST(ProfileFolder, WithoutAnAbsoluteLocalAppDataTheSystemFolderIsUsed) {
  PWSTR known = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known), S_OK);
  const std::string expected = narrowText(known) + "\\Mirovela";
  CoTaskMemFree(known);
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative"), std::optional<std::string>("\\rooted")}) {
    TempDir cwd;
    ProgramOptions o = closingAfterNavigation();
    o.env["LOCALAPPDATA"] = value;
    o.workingDirectory = cwd.path();
    ProgramRun run(o);
    const std::string form = value ? "\"" + *value + "\"" : "unset";
    ASSERT_EQ(run.exitCode, 0u) << form << run.log;
    EXPECT_EQ(run.first(kEnvironmentEntry)["userDataFolder"], expected) << form;
    EXPECT_EQ(GetFileAttributesW(wideText(cwd.file("Mirovela")).c_str()), INVALID_FILE_ATTRIBUTES)
        << form;
    EXPECT_EQ(GetFileAttributesW(wideText(cwd.file("relative")).c_str()), INVALID_FILE_ATTRIBUTES)
        << form;
  }
}

TEST(ProfileFolder, HoldsTheLogFile) {
  ProgramOptions o = closingAfterNavigation();
  o.fail = "env-completion";
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 1u) << run.log;
  const std::string file = readFile(run.localAppData() + "\\Mirovela\\mirovela.log");
  EXPECT_EQ(logTexts(file), logTexts(run.log));
  EXPECT_THAT(logTexts(file),
              ElementsAre(::testing::StartsWith("Creating environment failed with ")));
}

TEST(ProfileFolder, BlockedByAFileIsStillPassedOn) {
  TempDir base;
  writeFile(base.file("Mirovela"), "not a folder");
  ProgramOptions o = closingAfterNavigation();
  o.env["LOCALAPPDATA"] = base.path();
  ProgramRun run(o);
  ASSERT_EQ(run.exitCode, 0u) << run.log;
  EXPECT_EQ(run.first(kEnvironmentEntry)["userDataFolder"], base.path() + "\\Mirovela");
  EXPECT_EQ(readFile(base.file("Mirovela")), "not a folder");
}

}  // namespace
}  // namespace mirovela::test
