// The test runtime's unkind behaviours, each through its COM interfaces as
// the program meets them: a browser that ends again while it is made
// anew, a profile held after an end, completions and messages of a browser
// that is gone, a busy page, new-window requests, and a network that comes
// back in steps. A process of its own: the runtime remembers the last end
// of a browser for as long as the process lives.

#include <windows.h>
#include <netlistmgr.h>
#include <ocidl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "win/webview2_win.h"
#include "win_test_support.h"

namespace mirovela::test {
namespace {

using NewWindowHandler = FnHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using ExitedHandler =
    FnHandler<ICoreWebView2BrowserProcessExitedEventHandler,
              IID_ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
              ICoreWebView2BrowserProcessExitedEventArgs*>;

// The value exceeds the range of the signed HRESULT, so the cast is written out. Its low 16 bits,
// 0x139f, are the Win32 code 5023, and facility 7 in the upper half marks it as one.
constexpr HRESULT kInvalidState = HRESULT(0x8007139f);  // ERROR_INVALID_STATE, a held profile too

// Counts the ProcessFailed reports of a browser, by kind.
void countFailures(ICoreWebView2* view, std::vector<int>& kinds) {
  // The token is dropped on return, so this handler cannot be unregistered later. It writes to
  // kinds by reference: the caller's vector has to stay alive for as long as the view can still
  // report.
  EventRegistrationToken token{};
  auto* h =
      new ProcessFailedHandler([&kinds](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        EXPECT_EQ(a->get_ProcessFailedKind(&kind), S_OK);
        kinds.push_back(kind);
        return S_OK;
      });
  EXPECT_EQ(view->add_ProcessFailed(h, &token), S_OK);
  // FnHandler starts with a count of one for its creator. Giving that up here leaves only the
  // references taken by the view, so the last of those deletes the handler.
  h->Release();
}

// The file name is fixed, so a second call in the same test replaces the first scenario. SetUp
// clears the variable again, which keeps a scenario from reaching the next test.
std::string scenario(TempDir& dir, const std::string& text) {
  const std::string path = dir.file("script.txt");
  writeFile(path, text);
  setEnv("MIROVELA_FAKE_SCRIPT", path);
  return path;
}

// Before any other test here: the first browser of the process is not a
// remade one, so only the browser made after the end gets the fault.
TEST_F(RuntimeTest, SettingsFaultsOfTheNewBrowserOnly) {
  scenario(dir, "process-failed browser-exited\n");
  // Both faults are set before the first browser is made, and the S_OK results below show that it
  // ignores them. The numbers are HRESULTs in hexadecimal: 80070005 is E_ACCESSDENIED and 80004005
  // is E_FAIL.
  setEnv("MIROVELA_FAKE_FAIL",
         std::string("put-contextmenus-new=80070005,get-settings-new=80004005"));
  window = makeHostWindow();
  Browser first;
  ASSERT_NO_FATAL_FAILURE(startBrowser(first));
  // This reference is kept past the end of the first browser, because the last setter call of the
  // test goes through it.
  Owned<ICoreWebView2Settings> settings;
  ASSERT_EQ(first.view->get_Settings(&settings.p), S_OK);
  EXPECT_EQ(settings->put_AreDefaultContextMenusEnabled(FALSE), S_OK);
  std::vector<int> kinds;
  countFailures(first.view.p, kinds);
  ASSERT_EQ(first.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
  // The second browser must not be started before this report has been served: only a browser made
  // after an end counts as new for the two faults.
  ASSERT_TRUE(pumpUntil([&] { return kinds.size() == 1; })) << "waiting for the end";

  Browser second;
  ASSERT_NO_FATAL_FAILURE(startBrowser(second));
  Owned<ICoreWebView2Settings> none;
  // The E_FAIL is the 80004005 from the fault list. The pointer has to stay null, or Owned would
  // release something it was never given.
  EXPECT_EQ(second.view->get_Settings(&none.p), E_FAIL);
  EXPECT_EQ(none.p, nullptr);
  // The settings object of the old browser still answers; the new-only
  // fault of a setter shows on a browser made after the end.
  setEnv("MIROVELA_FAKE_FAIL", std::string("put-contextmenus-new=80070005"));
  // With the get-settings fault gone, this third browser can hand out its settings object, so the
  // setter's fault is reached on its own. The steps are taken one by one instead of through
  // startBrowser, which would hide the HRESULT of each completion.
  Owned<ICoreWebView2Environment> env;
  ASSERT_EQ(newEnvironment(env), S_OK);
  Owned<ICoreWebView2Controller> controller;
  ASSERT_EQ(newController(env.p, controller), S_OK);
  Owned<ICoreWebView2> third;
  ASSERT_EQ(controller->get_CoreWebView2(&third.p), S_OK);
  Owned<ICoreWebView2Settings> thirdSettings;
  ASSERT_EQ(third->get_Settings(&thirdSettings.p), S_OK);
  EXPECT_EQ(thirdSettings->put_AreDefaultContextMenusEnabled(FALSE), HRESULT(0x80070005));
  EXPECT_EQ(settings->put_AreDefaultContextMenusEnabled(TRUE), S_OK);
  // The trace is read afresh at each check. The lambda returns a pointer into a vector that no
  // longer exists by then, so pumpUntil may test it for null but nothing may follow it.
  ASSERT_TRUE(pumpUntil([&] { return firstCall(readTrace(tracePath), "Script.end"); }));
}

// One end is followed through two phases. While the profile is held, a new environment and a new
// controller are both refused and no exit event has come; after the event both are granted. The
// refusals must be tried first, since the hold lasts only 600 ms.
TEST_F(RuntimeTest, TheProfileStaysHeldAfterAnEnd) {
  scenario(dir, "process-failed browser-exited\n");
  setEnv("MIROVELA_FAKE_PROFILE_HELD_MS", std::string("600"));
  setEnv("MIROVELA_FAKE_PROFILE_HELD_ENV", std::string("1"));
  window = makeHostWindow();
  Browser first;
  ASSERT_NO_FATAL_FAILURE(startBrowser(first));
  // add_BrowserProcessExited belongs to this later interface, not to the base environment, hence
  // the query. Owned gives back the reference that QueryInterface added.
  Owned<ICoreWebView2Environment5> env5;
  ASSERT_EQ(
      first.env->QueryInterface(IID_ICoreWebView2Environment5, reinterpret_cast<void**>(&env5.p)),
      S_OK);
  int gone = 0;
  // It starts as NORMAL so that finding FAILED later proves the handler ran and stored the kind it
  // was given.
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND exitKind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
  auto* exited = new ExitedHandler(
      [&](ICoreWebView2Environment* sender, ICoreWebView2BrowserProcessExitedEventArgs* a) {
        EXPECT_EQ(sender, static_cast<ICoreWebView2Environment*>(env5.p));
        EXPECT_EQ(a->get_BrowserProcessExitKind(&exitKind), S_OK);
        ++gone;
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(env5->add_BrowserProcessExited(exited, &token), S_OK);
  exited->Release();
  std::vector<int> kinds;
  countFailures(first.view.p, kinds);
  ASSERT_EQ(first.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return kinds.size() == 1; })) << "waiting for the end";
  // Taken once the report has been served, so slightly after the runtime began its hold. Times
  // measured from here come out a little short.
  const ULONGLONG endedAt = GetTickCount64();

  // Held: a new environment and a controller of the old one are refused.
  Owned<ICoreWebView2Environment> refusedEnv;
  // newEnvironment returns a failure of the call itself or, if the call was accepted, the HRESULT
  // of the completion, so the check holds for either way of refusing.
  EXPECT_EQ(newEnvironment(refusedEnv), kInvalidState);
  EXPECT_EQ(refusedEnv.p, nullptr);
  Owned<ICoreWebView2Controller> refused;
  EXPECT_EQ(newController(first.env.p, refused), kInvalidState);
  EXPECT_EQ(refused.p, nullptr);
  // Both refusals pumped messages while they waited, so an exit event sent too early would already
  // have been counted.
  EXPECT_EQ(gone, 0);

  // Gone for good: the event, then both succeed.
  ASSERT_TRUE(pumpUntil([&] { return gone == 1; })) << "waiting for BrowserProcessExited";
  // The hold is 600 ms but the clock was started late and ticks coarsely. A report served 20 ms
  // after the end, for example, leaves about 580 ms, so 500 is the floor.
  EXPECT_GE(GetTickCount64() - endedAt, 500u);
  EXPECT_EQ(exitKind, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
  Owned<ICoreWebView2Environment> env;
  ASSERT_EQ(newEnvironment(env), S_OK);
  Owned<ICoreWebView2Controller> controller;
  EXPECT_EQ(newController(env.p, controller), S_OK);
  // The handler writes to locals of this test by reference, so it is taken off while they still
  // exist.
  EXPECT_EQ(env5->remove_BrowserProcessExited(token), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return firstCall(readTrace(tracePath), "Script.end"); }));
  // Controller completions are traced in order: index 0 is the first browser, 1 is the refused
  // controller and 2 is the one granted after the event. Only the refused one is looked at here.
  EXPECT_EQ(linesOf(readTrace(tracePath), "ControllerCompleted.Invoke")[1].value("profileHeld", 0),
            1);
}

// The missing interface must be refused in the COM manner, with E_NOINTERFACE and a null pointer,
// while the same object still answers for its base interface. Creating the environment succeeds
// either way.
TEST_F(RuntimeTest, AnOlderRuntimeHasNoEnvironment5) {
  setEnv("MIROVELA_FAKE_NO_ENVIRONMENT5", std::string("1"));
  window = makeHostWindow();
  Owned<ICoreWebView2Environment> env;
  ASSERT_EQ(newEnvironment(env), S_OK);
  Owned<ICoreWebView2Environment5> env5;
  EXPECT_EQ(env->QueryInterface(IID_ICoreWebView2Environment5, reinterpret_cast<void**>(&env5.p)),
            E_NOINTERFACE);
  EXPECT_EQ(env5.p, nullptr);
  Owned<ICoreWebView2Environment> same;
  EXPECT_EQ(env->QueryInterface(IID_ICoreWebView2Environment, reinterpret_cast<void**>(&same.p)),
            S_OK);
}

// Each pass ends a first browser, makes a second one and has the fault strike at a different
// point. With "environment" the old browser reports its end twice and the new one lives; with
// "controller" the new browser itself ends at once. Two vectors of kinds tell the reports apart.
TEST_F(RuntimeTest, TheBrowserEndsAgainWhileItIsMadeAnew) {
  for (const std::string at : {"environment", "controller"}) {
    SCOPED_TRACE(at);
    scenario(dir, "process-failed browser-exited\n");
    setEnv("MIROVELA_FAKE_EXIT_AGAIN", at);
    window = makeHostWindow();
    Browser first;
    ASSERT_NO_FATAL_FAILURE(startBrowser(first));
    std::vector<int> oldKinds, newKinds;
    countFailures(first.view.p, oldKinds);
    ASSERT_EQ(first.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return oldKinds.size() == 1; })) << "waiting for the end";

    Owned<ICoreWebView2Environment> env;
    ASSERT_EQ(newEnvironment(env), S_OK);
    Owned<ICoreWebView2Controller> controller;
    Owned<ICoreWebView2> view;
    // The program adds its handlers inside the completion, as here.
    ASSERT_EQ(newController(env.p, controller,
                            [&](ICoreWebView2Controller* c) {
                              // In the "controller" pass the new browser ends straight after its
                              // completion. A handler added once newController has returned could
                              // miss that, because newController goes on pumping until it sees the
                              // result. A failed ASSERT here leaves only the lambda; the test
                              // itself goes on.
                              ASSERT_EQ(c->get_CoreWebView2(&view.p), S_OK);
                              countFailures(view.p, newKinds);
                            }),
              S_OK);
    // The condition never holds, so this simply serves messages for 200 ms and the false result is
    // ignored. It gives a second report the time to arrive before the vectors are compared.
    pumpUntil([] { return false; }, 200);
    if (at == "environment") {
      // Kind 0 is COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: one entry for the
      // scenario's end and one for the repeat.
      EXPECT_EQ(oldKinds, (std::vector<int>{0, 0}));  // the old one reports its end again
      EXPECT_TRUE(newKinds.empty());
      // (Not Navigate: it would start the scenario over.)
      EXPECT_EQ(view->ExecuteScript(L"alive()", nullptr), S_OK);
    } else {
      EXPECT_EQ(oldKinds, (std::vector<int>{0}));
      EXPECT_EQ(newKinds, (std::vector<int>{0}));  // the new one ends at once
      EXPECT_EQ(view->ExecuteScript(L"alive()", nullptr), kInvalidState);
    }
    // In both passes the trace holds two raises, the scenario's own and the repeat, whichever
    // browser reported the second. The size is asserted first because index 1 is read next.
    const auto again = linesOf(readTrace(tracePath), "ProcessFailed.raise");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].value("again", 0), 1);
    // Once per end: a third browser is left alone.
    Owned<ICoreWebView2Controller> third;
    // The fault is still set in the environment at this point, so a third raise would show that it
    // is not used up by one end.
    EXPECT_EQ(newController(env.p, third), S_OK);
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(linesOf(readTrace(tracePath), "ProcessFailed.raise").size(), 2u);
    // TearDown destroys only the window held last, and the next pass overwrites the handle, so
    // each pass closes its own.
    DestroyWindow(window);
    // Both passes write to the one path chosen in SetUp. Lines left over from the first would be
    // counted with those of the second and upset the expected two raises.
    DeleteFileW(wideText(tracePath).c_str());
  }
}

// A script call is left open when its browser ends. Its completion must wait until a new
// controller has been delivered, even though its own due time is long past, and must then carry
// the error set here, 80004004, which is E_ABORT.
TEST_F(RuntimeTest, TheEndedBrowsersCompletionsArriveAfterTheNewOne) {
  scenario(dir, "wait 50\nprocess-failed browser-exited\n");
  setEnv("MIROVELA_FAKE_DELAY_MS", std::string("400"));
  setEnv("MIROVELA_FAKE_LATE_COMPLETIONS", std::string("80004004"));
  window = makeHostWindow();
  Browser first;
  ASSERT_NO_FATAL_FAILURE(startBrowser(first));
  ASSERT_EQ(first.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
  std::vector<int> kinds;
  countFailures(first.view.p, kinds);
  // E_PENDING stands for "not called yet", as in the fixture's helpers; the handler is expected to
  // replace it with another value.
  HRESULT late = E_PENDING;
  bool nullResult = false;
  auto* done = new ScriptHandler([&](HRESULT hr, LPCWSTR result) {
    late = hr;
    nullResult = result == nullptr;
    return S_OK;
  });
  // Due 400 ms from now; the browser ends 50 ms from now.
  ASSERT_EQ(first.view->ExecuteScript(L"reply()", done), S_OK);
  done->Release();
  ASSERT_TRUE(pumpUntil([&] { return kinds.size() == 1; })) << "waiting for the end";
  // Counted from the end at about 50 ms, these 700 ms run well past the 400 ms at which the
  // completion was due, so its absence afterwards is due to the ended browser and not to the
  // delay.
  pumpUntil([] { return false; }, 700);
  EXPECT_EQ(late, E_PENDING) << "a completion of the ended browser came before the new one";
  Owned<ICoreWebView2Controller> controller;
  // The old environment is used again: no profile hold is set in this test, so it may still make a
  // controller.
  ASSERT_EQ(newController(first.env.p, controller), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return late != E_PENDING; })) << "waiting for the late completion";
  EXPECT_EQ(late, E_ABORT);
  EXPECT_TRUE(nullResult);
  const auto trace = readTrace(tracePath);
  // The inner search finds the end of the browser and the outer one starts from there. Without it
  // the first browser's own ControllerCompleted line would be found, which precedes the end.
  const int made =
      indexOf(trace, "ControllerCompleted.Invoke", indexOf(trace, "ProcessFailed.raise"));
  const int completed = indexOf(trace, "ExecuteScriptCompleted.Invoke");
  ASSERT_GE(made, 0);
  EXPECT_GT(completed, made);
  EXPECT_EQ(trace[completed].value("late", 0), 1);
  // The completion has to name the document the call was made in, not one of the new browser. The
  // pointer from firstCall is followed here, which works because trace is a local that is still
  // alive.
  EXPECT_EQ(trace[completed]["document"],
            firstCall(trace, "WebView.ExecuteScript")->at("document"));
  ASSERT_TRUE(pumpUntil([&] { return firstCall(readTrace(tracePath), "Script.end"); }));
}

// The 300 ms wait leaves room for the calls below before the browser ends. The scenario then
// delivers a message after the end, so the order of events and the document numbers in the trace
// can both be checked.
TEST_F(RuntimeTest, TellsWhichDocumentEachCallLandedInAndDeliversAfterTheEnd) {
  scenario(dir,
           "wait 300\n"
           "process-failed browser-exited\n"
           "stale-message https://www.mirovela.fr/ \"late\"\n");
  window = makeHostWindow();
  Browser browser;
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));
  std::vector<std::string> events;
  auto* failed =
      new ProcessFailedHandler([&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) {
        events.push_back("failed");
        return S_OK;
      });
  // The second registration below overwrites this token. Neither handler is removed, so both stay
  // on the view and push into the same vector, which is what records their relative order.
  EventRegistrationToken token{};
  ASSERT_EQ(browser.view->add_ProcessFailed(failed, &token), S_OK);
  failed->Release();
  auto* message =
      new MessageHandler([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
        events.push_back(messageText(a, "?"));
        return S_OK;
      });
  ASSERT_EQ(browser.view->add_WebMessageReceived(message, &token), S_OK);
  message->Release();
  ASSERT_EQ(browser.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
  // A null handler asks for no completion. This call has to come before Reload: it lands in the
  // page that Navigate opened, and the message posted after Reload lands in the next one, hence
  // the difference of one checked below.
  ASSERT_EQ(browser.view->ExecuteScript(L"first()", nullptr), S_OK);
  ASSERT_EQ(browser.view->Reload(), S_OK);
  ASSERT_EQ(browser.view->PostWebMessageAsString(L"second"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return firstCall(readTrace(tracePath), "Script.end"); }));
  EXPECT_EQ(events, (std::vector<std::string>{"failed", "late"}));
  const auto trace = readTrace(tracePath);
  // The references point into trace, so they are valid only while that vector is alive and
  // unchanged.
  const Json& script = *firstCall(trace, "WebView.ExecuteScript");
  const Json& post = *firstCall(trace, "WebView.PostWebMessageAsString");
  EXPECT_EQ(post["document"].get<int>(), script["document"].get<int>() + 1);
  const Json& delivered = *firstCall(trace, "WebMessage.deliver");
  // The late message belongs to the document that was current at the end, the one made by Reload,
  // and is marked both as sent after the end and as stale.
  EXPECT_EQ(delivered["document"], post["document"]);
  EXPECT_EQ(delivered.value("ended", 0), 1);
  EXPECT_EQ(delivered.value("stale", 0), 1);
}

// The page is busy for 700 ms and reported every 150 ms. That gives reports at 0, 150, 300, 450
// and 600; the next would fall at 750, after the page answers. The navigation step must wait until
// the spell is over, so its completion also tells the test when to stop.
TEST_F(RuntimeTest, ABusyPageIsReportedUntilItAnswers) {
  scenario(dir, "unresponsive 150 700\nnavigation-completed ok\n");
  window = makeHostWindow();
  Browser browser;
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));
  std::vector<int> kinds;
  std::vector<ULONGLONG> at;
  auto* h = new ProcessFailedHandler([&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    EXPECT_EQ(a->get_ProcessFailedKind(&kind), S_OK);
    kinds.push_back(kind);
    at.push_back(GetTickCount64());
    return S_OK;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(browser.view->add_ProcessFailed(h, &token), S_OK);
  h->Release();
  bool navigated = false;
  ULONGLONG navigatedAt = 0;
  auto* n = new NavigationHandler([&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
    navigated = true;
    navigatedAt = GetTickCount64();
    return S_OK;
  });
  ASSERT_EQ(browser.view->add_NavigationCompleted(n, &token), S_OK);
  n->Release();
  ASSERT_EQ(browser.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return navigated; })) << "waiting for the step after the spell";
  // Reports at 0, 150, ..., 600 ms: five, each an interval after the last
  // (a loaded machine only makes them later), and none once it answers.
  EXPECT_EQ(kinds,
            std::vector<int>(5, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  // Each gap should be 150 ms. The 20 ms of slack covers GetTickCount64, which commonly advances
  // in steps of 10 to 16 ms.
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 130u) << i;
  // Calling front() on an empty vector is undefined, so an empty one has to stop the test here.
  ASSERT_FALSE(at.empty());
  EXPECT_GE(navigatedAt - at.front(), 680u);
  const auto trace = readTrace(tracePath);
  const Json* responsive = firstCall(trace, "Page.responsive");
  // Besides guarding the pointer, this keeps the order check below honest: indexOf gives -1 for a
  // line that is absent, and -1 would count as earlier than any navigation line.
  ASSERT_NE(responsive, nullptr);
  EXPECT_EQ((*responsive)["reports"], 5);
  EXPECT_LT(indexOf(trace, "Page.responsive"), indexOf(trace, "NavigationCompleted.raise"));
}

// Four requests run in turn: one handled with a navigation of its own, one left alone, one
// answered late through a deferral, and one whose gesture word the runtime rejects. The first
// three reach the handler; the last leaves only an error in the trace.
TEST_F(RuntimeTest, NewWindowRequestsAndWhatTheHandlerSet) {
  scenario(dir,
           "new-window window-open user https://www.mirovela.fr/here\n"
           "new-window form script https://example.com/form\n"
           "new-window link user https://example.com/deferred\n"
           "new-window window-open sideways https://example.com/\n");
  window = makeHostWindow();
  Browser browser;
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));
  struct Seen {
    std::string uri;
    BOOL user;
  };
  std::vector<Seen> seen;
  // Declared outside the handler so that the reference outlives the callback: the request stays
  // open until the test calls Complete.
  Owned<ICoreWebView2Deferral> deferral;
  auto* h =
      new NewWindowHandler([&](ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* a) {
        LPWSTR uri = nullptr;
        BOOL user = FALSE;
        EXPECT_EQ(a->get_Uri(&uri), S_OK);
        EXPECT_EQ(a->get_IsUserInitiated(&user), S_OK);
        // The address is copied before the runtime's buffer is freed on the next line; the
        // comparisons below use only the copy.
        const std::string address = uri ? narrowText(uri) : "";
        CoTaskMemFree(uri);
        seen.push_back({address, user});
        if (address == "https://www.mirovela.fr/here") {
          EXPECT_EQ(a->put_Handled(TRUE), S_OK);
          EXPECT_EQ(sender->Navigate(L"https://www.mirovela.fr/here"), S_OK);
        } else if (address == "https://example.com/deferred") {
          EXPECT_EQ(a->GetDeferral(&deferral.p), S_OK);
          EXPECT_EQ(a->put_Handled(TRUE), S_OK);
        }
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(browser.view->add_NewWindowRequested(h, &token), S_OK);
  h->Release();
  ASSERT_EQ(browser.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return deferral.p != nullptr; })) << "waiting for the third request";
  // Gives the runtime 200 ms in which it could wrongly answer the third request or go on to the
  // fourth.
  pumpUntil([] { return false; }, 200);
  // The deferral holds the answer, and the scenario's next step.
  EXPECT_EQ(linesOf(readTrace(tracePath), "NewWindow.answer").size(), 2u);
  ASSERT_EQ(deferral->Complete(), S_OK);
  // A deferral can be completed once; the second call is refused and must not produce another
  // answer, which the count of three below confirms.
  EXPECT_EQ(deferral->Complete(), E_UNEXPECTED);
  ASSERT_TRUE(pumpUntil([&] { return firstCall(readTrace(tracePath), "Script.end"); }));

  // Three and not four, because the rejected line never becomes a request. A higher count would
  // also show that the Navigate made inside the handler had started the scenario over.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].user, TRUE);
  EXPECT_EQ(seen[1].uri, "https://example.com/form");
  EXPECT_EQ(seen[1].user, FALSE);
  const auto trace = readTrace(tracePath);
  const auto answers = linesOf(trace, "NewWindow.answer");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["handled"], 1);
  EXPECT_EQ(answers[0]["navigated"], "https://www.mirovela.fr/here");
  EXPECT_EQ(answers[1]["handled"], 0);
  // A const Json does not create missing keys on lookup, so the runtime has to write "navigated"
  // with a null value even when the handler went nowhere.
  EXPECT_EQ(answers[1]["navigated"], nullptr);
  EXPECT_EQ(answers[2]["handled"], 1);
  EXPECT_EQ(answers[2]["deferred"], 1);
  // Unhandled, the runtime opened a window of its own: one, for the form.
  const auto popups = linesOf(trace, "NewWindow.popup");
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0]["uri"], "https://example.com/form");
  HWND popup = FindWindowW(L"MirovelaFakePopup", nullptr);
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(IsWindowVisible(popup));
  // TearDown closes only the host window, so the popup the runtime opened is closed here, on the
  // thread that owns it.
  DestroyWindow(popup);
  EXPECT_EQ(linesOf(trace, "Script.error").size(), 1u);  // the "sideways" gesture
}

// A sink for the Network List Manager's connectivity reports.
class ConnectivitySink final : public INetworkListManagerEvents {
 public:
  std::vector<NLM_CONNECTIVITY> reports;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_INetworkListManagerEvents)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  // The count never reaches zero and nothing is deleted on Release. The scope alone ends the
  // sink's life, so whoever advised it has to call Unadvise before it goes out of scope.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY c) override {
    reports.push_back(c);
    return S_OK;
  }
};

// Two delays are told apart: the connectivity reports come in four steps, and the server stays out
// of reach for 1500 ms after the network is back. One reload falls inside that time and one after
// it. Status 11 is COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, which the failed load must show.
TEST_F(RuntimeTest, TheNetworkComesBackInStepsAndTheServerLater) {
  scenario(dir,
           "connectivity none\n"
           "connectivity local\n"
           "connectivity no-traffic\n"
           "connectivity internet6\n");
  setEnv("MIROVELA_FAKE_NETWORK", std::string("1"));
  setEnv("MIROVELA_FAKE_NAVIGATION_MS", std::string("0"));
  setEnv("MIROVELA_FAKE_UNREACHABLE_MS", std::string("1500"));
  setEnv("MIROVELA_FAKE_UNREACHABLE_STATUS", std::string("11"));
  window = makeHostWindow();
  Browser browser;
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));
  Owned<INetworkListManager> network;
  ASSERT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_INPROC_SERVER,
                             IID_INetworkListManager, reinterpret_cast<void**>(&network.p)),
            S_OK);
  // Reports come through a COM connection point: the manager is asked for its container, the
  // container for the point of the events interface, and the sink is then advised on that point.
  Owned<IConnectionPointContainer> container;
  ASSERT_EQ(network->QueryInterface(IID_IConnectionPointContainer,
                                    reinterpret_cast<void**>(&container.p)),
            S_OK);
  Owned<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_INetworkListManagerEvents, &point.p), S_OK);
  ConnectivitySink sink;
  DWORD cookie = 0;
  // The sink has to be in place before Navigate starts the scenario, or the first of the four
  // reports could be lost.
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  std::vector<std::pair<BOOL, int>> loads;
  auto* n =
      new NavigationHandler([&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
        BOOL ok = FALSE;
        COREWEBVIEW2_WEB_ERROR_STATUS status{};
        EXPECT_EQ(a->get_IsSuccess(&ok), S_OK);
        EXPECT_EQ(a->get_WebErrorStatus(&status), S_OK);
        loads.emplace_back(ok, status);
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(browser.view->add_NavigationCompleted(n, &token), S_OK);
  n->Release();

  ASSERT_EQ(browser.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return sink.reports.size() == 4; }))
      << "waiting for the four reports";
  EXPECT_EQ(sink.reports, (std::vector<NLM_CONNECTIVITY>{
                              NLM_CONNECTIVITY_DISCONNECTED, NLM_CONNECTIVITY_IPV4_LOCALNETWORK,
                              NLM_CONNECTIVITY_IPV4_NOTRAFFIC, NLM_CONNECTIVITY_IPV6_INTERNET}));
  const ULONGLONG upAt = GetTickCount64();
  ASSERT_EQ(browser.view->Reload(), S_OK);  // at once: the server cannot be reached yet
  // The first load is the one begun by Navigate and the second is this reload, so a size of two
  // means the reload has completed.
  ASSERT_TRUE(pumpUntil([&] { return loads.size() == 2; }));
  // 1700 ms from upAt is safely past the 1500 ms in which the server is unreachable, as upAt was
  // taken after the last report. The 3000 only caps the wait.
  pumpUntil([&] { return GetTickCount64() - upAt > 1700; }, 3000);
  ASSERT_EQ(browser.view->Reload(), S_OK);  // later: it can
  ASSERT_TRUE(pumpUntil([&] { return loads.size() == 3; }));
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0], std::make_pair(BOOL(TRUE), 0));  // up from the start
  EXPECT_EQ(loads[1], std::make_pair(BOOL(FALSE), int(COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED)));
  EXPECT_EQ(loads[2], std::make_pair(BOOL(TRUE), 0));
  // The sink is a local declared after the connection point, so it is destroyed first. Ending the
  // subscription here keeps the point from holding a pointer to a dead object.
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

// A network change is reported while a browser is being remade. The report must fall between the
// call for the new environment and its completion, and must come once per end. The value 0x20 set
// here appears in the trace as eight hexadecimal digits, 00000020.
TEST_F(RuntimeTest, ANetworkReportWhileTheBrowserIsMadeAgain) {
  scenario(dir, "process-failed browser-exited\n");
  setEnv("MIROVELA_FAKE_NETWORK", std::string("1"));
  setEnv("MIROVELA_FAKE_REMAKE_CONNECTIVITY", std::string("0x20"));
  window = makeHostWindow();
  Browser browser;
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));
  std::vector<int> kinds;
  countFailures(browser.view.p, kinds);
  ASSERT_EQ(browser.view->Navigate(L"https://www.mirovela.fr/"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return kinds.size() == 1; })) << "waiting for the end";
  Owned<ICoreWebView2Environment> env;
  ASSERT_EQ(newEnvironment(env), S_OK);
  const auto trace = readTrace(tracePath);
  // Starting from the end of the browser skips the first environment's call, which has the same
  // name. The two searches below start from this call for the same reason.
  const int call = indexOf(trace, "CreateCoreWebView2EnvironmentWithOptions",
                           indexOf(trace, "ProcessFailed.raise"));
  const int report = indexOf(trace, "Remake.connectivity", call);
  const int done = indexOf(trace, "EnvironmentCompleted.Invoke", call);
  // An absent line gives -1, which would satisfy the order check that follows, so its presence is
  // settled first.
  ASSERT_GE(report, 0);
  EXPECT_LT(report, done);
  EXPECT_EQ(trace[report]["connectivity"], "00000020");
  // Once per end.
  Owned<ICoreWebView2Environment> again;
  ASSERT_EQ(newEnvironment(again), S_OK);
  EXPECT_EQ(linesOf(readTrace(tracePath), "Remake.connectivity").size(), 1u);
}

}  // namespace
}  // namespace mirovela::test
