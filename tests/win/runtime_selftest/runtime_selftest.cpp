// The test runtime, loaded with LoadLibrary and driven like a host:
// environment, controller, browser, settings, then a scenario of page
// events; checked through what the host objects receive and the trace.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "win/webview2_win.h"
#include "runtime_fixture.h"
#include "win_test_support.h"

namespace mirovela::test {
namespace {

// The script names one step per line, and the test expects its effects in two places: in what the
// C++ handlers were handed, and in the JSON trace. The steps before Navigate are made directly by
// the test, so their trace positions are fixed. Those after it depend on the message loop and are
// looked up by name.
TEST_F(RuntimeTest, DrivesAScenarioFromTheMessageLoop) {
  const std::string script = dir.file("script.txt");
  writeFile(script,
            "# a comment, then a blank line\n"
            "\n"
            "permission 6 https://www.mirovela.fr/a\n"
            "permission 6 https://www.mirovela.fr/b fail-uri\n"
            "wait 30\n"
            "message https://www.mirovela.fr/p \"{\\\"id\\\":1}\\u0000x\\ud800\xC3\xA9\"\n"
            "message-json https://www.mirovela.fr/p {\"a\":[1]}\n"
            "burst 2 https://www.mirovela.fr/q ping\n"
            "frobnicate\n"
            "close\n");
  setEnv("MIROVELA_FAKE_SCRIPT", script);
  window = makeHostWindow();

  // Environment: the completion comes from the message loop, never inside the call.
  Owned<ICoreWebView2Environment> env;
  // Set inside the callback and checked right after the call returns, which is how the test tells
  // a posted completion from one made inside the call.
  bool envDone = false;
  auto* envHandler = new EnvHandler([&](HRESULT hr, ICoreWebView2Environment* e) {
    EXPECT_EQ(hr, S_OK);
    env.p = e;
    // A COM argument is lent for the length of the callback, so keeping the environment beyond it
    // takes a reference of its own.
    e->AddRef();
    envDone = true;
    return S_OK;
  });
  ASSERT_EQ(loadRuntime()(nullptr, L"C:\\profile\\Mirovela", nullptr, envHandler), S_OK);
  EXPECT_FALSE(envDone);
  // One reference is the test's from new and the second is the runtime's. The count falls back to
  // 1 once the completion has been delivered.
  EXPECT_EQ(envHandler->refs(), 2u) << "the runtime keeps the handler until it has called it";
  ASSERT_TRUE(pumpUntil([&] { return envDone; }));
  EXPECT_EQ(envHandler->refs(), 1u) << "and releases it afterwards";
  envHandler->Release();

  Owned<ICoreWebView2Controller> controller;
  bool controllerDone = false;
  auto* controllerHandler = new ControllerHandler([&](HRESULT hr, ICoreWebView2Controller* c) {
    EXPECT_EQ(hr, S_OK);
    controller.p = c;
    c->AddRef();
    controllerDone = true;
    return S_OK;
  });
  ASSERT_EQ(env->CreateCoreWebView2Controller(window, controllerHandler), S_OK);
  EXPECT_FALSE(controllerDone);
  ASSERT_TRUE(pumpUntil([&] { return controllerDone; }));
  controllerHandler->Release();

  Owned<ICoreWebView2> view;
  ASSERT_EQ(controller->get_CoreWebView2(&view.p), S_OK);
  Owned<ICoreWebView2> same;
  // QueryInterface for the interface the object already has must give the same pointer back, with
  // a reference that "same" then holds.
  ASSERT_EQ(view->QueryInterface(IID_ICoreWebView2, reinterpret_cast<void**>(&same.p)), S_OK);
  EXPECT_EQ(same.p, view.p);
  // Starts as a non-null junk value, so the null check below passes only if the refused
  // QueryInterface cleared the out pointer itself, as COM requires.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(view->QueryInterface(IID_ICoreWebView2Controller, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  Owned<ICoreWebView2Settings> settings;
  ASSERT_EQ(view->get_Settings(&settings.p), S_OK);
  EXPECT_EQ(settings->put_AreDefaultContextMenusEnabled(FALSE), S_OK);
  EXPECT_EQ(settings->put_AreDevToolsEnabled(FALSE), S_OK);
  EXPECT_EQ(controller->put_Bounds(RECT{0, 0, 284, 161}), S_OK);
  EXPECT_EQ(controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), S_OK);
  // A method the runtime doesn't implement answers E_NOTIMPL but is still traced, so
  // Controller.get_ZoomFactor has its place in the expected list.
  EXPECT_EQ(controller->get_ZoomFactor(nullptr), E_NOTIMPL);

  // Permission handler: allow clipboard reads from readable addresses.
  auto* permissionHandler =
      new PermissionHandler([](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* a) {
        // No real kind has the value -1, so a getter that failed or wrote nothing can't be
        // mistaken for a clipboard request.
        auto kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(-1);
        LPWSTR uri = nullptr;
        const bool gotKind = SUCCEEDED(a->get_PermissionKind(&kind));
        const bool gotUri = SUCCEEDED(a->get_Uri(&uri));
        // Both getters must succeed before the request is allowed. The "fail-uri" request has the
        // right kind but no address, so put_State is skipped and its state stays 0.
        if (gotKind && gotUri && kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ)
          a->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        // The caller owns the returned string. After a failed get_Uri the pointer may still be
        // null, which CoTaskMemFree accepts.
        CoTaskMemFree(uri);
        return S_OK;
      });
  // One token serves each registration in this test and is overwritten by the next, since no
  // handler is removed by token.
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_PermissionRequested(permissionHandler, &token), S_OK);
  // The view holds its own reference after a successful add, so the test can give up the one from
  // new at once.
  permissionHandler->Release();

  // One entry per delivery, copied out of the event arguments while the callback runs and compared
  // after the scenario has closed.
  struct Received {
    HRESULT hr;
    bool nullText;
    std::wstring text;    // up to the first NUL
    std::wstring beyond;  // the four units after it, for the first message
    std::wstring source;
  };
  std::vector<Received> received;
  auto* messageHandler =
      new MessageHandler([&](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* a) {
        EXPECT_EQ(sender, view.p);
        Received r{};
        // Junk again, so nullText is true only when TryGetWebMessageAsString wrote null. That is
        // what the JSON message must do along with E_INVALIDARG.
        LPWSTR text = reinterpret_cast<LPWSTR>(1);
        r.hr = a->TryGetWebMessageAsString(&text);
        r.nullText = text == nullptr;
        if (text) {
          // Assigning from a pointer stops at the first NUL, so the first message gives {"id":1}
          // here and the rest has to be read by offset.
          r.text = text;
          // Valid for the first message alone: past the NUL at index 8 it has x, a lone surrogate,
          // é and the terminator, exactly four units. Later messages end at their first NUL, and
          // this would read past their buffers. The entry is pushed further down, so received is
          // still empty during the first delivery.
          if (received.empty()) r.beyond.assign(text + r.text.size() + 1, 4);
          // The echo is passed as a NUL-terminated string, so the first one is cut to {"id":1} in
          // the trace although the delivered text was longer. The JSON message has no text and is
          // not echoed, which leaves three echoes for four deliveries.
          view->PostWebMessageAsString(text);
        }
        CoTaskMemFree(text);
        LPWSTR source = nullptr;
        a->get_Source(&source);
        r.source = source ? source : L"";
        CoTaskMemFree(source);
        received.push_back(r);
        return S_OK;
      });
  ASSERT_EQ(view->add_WebMessageReceived(messageHandler, &token), S_OK);
  messageHandler->Release();

  std::optional<std::wstring> scriptResult;
  auto* scriptHandler = new ScriptHandler([&](HRESULT hr, LPCWSTR result) {
    EXPECT_EQ(hr, S_OK);
    scriptResult = result;
    return S_OK;
  });
  ASSERT_EQ(view->ExecuteScript(L"window._rpc[1].resolve(\"\u00e9\");", scriptHandler), S_OK);
  scriptHandler->Release();
  // As with the other completions, the script's result must not arrive inside the ExecuteScript
  // call. It has to be there by the time the close is seen.
  EXPECT_FALSE(scriptResult);

  ASSERT_EQ(view->Navigate(L"https://www.mirovela.fr/webe/index.php"), S_OK);
  EXPECT_TRUE(received.empty()) << "the scenario starts from the message loop";
  ASSERT_TRUE(pumpUntil([] { return g_closeSeen; })) << "the scenario's close did not arrive";
  EXPECT_EQ(scriptResult, std::optional<std::wstring>(L"null"));

  // What the host objects were given.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].hr, S_OK);
  EXPECT_EQ(received[0].text, L"{\"id\":1}");
  // The fourth unit is the string's own terminator, added separately because a NUL inside the wide
  // literal would end it early.
  EXPECT_EQ(received[0].beyond, std::wstring(L"x\xD800\u00e9") + L'\0');
  EXPECT_EQ(received[0].source, L"https://www.mirovela.fr/p");
  EXPECT_EQ(received[1].hr, E_INVALIDARG);
  EXPECT_TRUE(received[1].nullText);
  // "burst" builds its own records: ids count up from 1, the method is the word from the script,
  // and the one parameter is "x".
  EXPECT_EQ(received[2].text, L"{\"id\":1,\"method\":\"ping\",\"params\":[\"x\"]}");
  EXPECT_EQ(received[3].text, L"{\"id\":2,\"method\":\"ping\",\"params\":[\"x\"]}");
  EXPECT_EQ(received[3].source, L"https://www.mirovela.fr/q");

  // What the trace says, in order.
  auto trace = readTrace(tracePath);
  const auto calls = callsOf(trace);
  // The positions in this list are also the trace indexes used below: 0, 4 and 17 are the window
  // snapshots, 1 the environment call, 3 the controller call, 10 put_Bounds, 16 Navigate. A new
  // traced call before Navigate shifts each index after it.
  const std::vector<std::string> expected = {"window-snapshot",
                                             "CreateCoreWebView2EnvironmentWithOptions",
                                             "EnvironmentCompleted.Invoke",
                                             "Environment.CreateCoreWebView2Controller",
                                             "window-snapshot",
                                             "ControllerCompleted.Invoke",
                                             "Controller.get_CoreWebView2",
                                             "WebView.get_Settings",
                                             "Settings.put_AreDefaultContextMenusEnabled",
                                             "Settings.put_AreDevToolsEnabled",
                                             "Controller.put_Bounds",
                                             "Controller.MoveFocus",
                                             "Controller.get_ZoomFactor",
                                             "WebView.add_PermissionRequested",
                                             "WebView.add_WebMessageReceived",
                                             "WebView.ExecuteScript",
                                             "WebView.Navigate",
                                             "window-snapshot"};
  // Guards the iterator arithmetic on the next line, which would run past the end of a shorter
  // trace. Just the leading part is compared, as more calls follow once the scenario plays.
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);

  Json& snapshot = trace[0];
  EXPECT_EQ(snapshot["at"], "environment");
  EXPECT_EQ(snapshot["count"], 1);
  EXPECT_EQ(snapshot["class"], "selftest-host");
  EXPECT_EQ(snapshot["caption"], "Selftest \xC3\xA9");
  // WS_OVERLAPPEDWINDOW | WS_VISIBLE, and the WS_CLIPSIBLINGS the system adds.
  EXPECT_EQ(snapshot["style"], "14cf0000");
  // The system may add extended style bits of its own, so the test checks the eight-digit form and
  // not the value.
  EXPECT_EQ(snapshot["exStyle"].get<std::string>().size(), 8u);
  EXPECT_EQ(snapshot["visible"], 1);
  EXPECT_EQ(snapshot["rect"], Json({10, 20, 310, 220}));
  EXPECT_EQ(snapshot["classIcon"], 0);
  EXPECT_EQ(trace[4].value("at", ""), "controller");
  EXPECT_EQ(trace[4]["class"], "selftest-host");
  EXPECT_EQ(trace[17].value("at", ""), "Navigate");

  Json& create = trace[1];
  EXPECT_EQ(create["browserFolder"], nullptr);
  EXPECT_EQ(create["userDataFolder"], "C:\\profile\\Mirovela");
  EXPECT_EQ(create["options"], nullptr);
  EXPECT_EQ(create["handler"], "set");
  EXPECT_EQ(trace[2]["hr"], "00000000");
  char hwndText[24];
  // The trace writes the handle as plain lower-case hex. At most 16 digits and the terminator are
  // needed, so 24 characters are enough.
  snprintf(hwndText, sizeof hwndText, "%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  EXPECT_EQ(trace[3]["hwnd"], hwndText);
  EXPECT_EQ(trace[8]["value"], 0);
  EXPECT_EQ(trace[10]["bounds"], Json({0, 0, 284, 161}));
  EXPECT_EQ(trace[11]["reason"], 0);
  EXPECT_EQ(trace[15]["script"], "window._rpc[1].resolve(\"\xC3\xA9\");");
  EXPECT_EQ(trace[16]["uri"], "https://www.mirovela.fr/webe/index.php");

  // Entries made while the scenario runs are gathered by name, since their distance from the start
  // is not fixed.
  std::vector<Json> answers, deliveries, echoes;
  for (const auto& line : trace) {
    if (line.value("call", "") == "PermissionRequested.answer") answers.push_back(line);
    if (line.value("call", "") == "WebMessage.deliver") deliveries.push_back(line);
    if (line.value("call", "") == "WebView.PostWebMessageAsString") echoes.push_back(line);
  }
  ASSERT_EQ(answers.size(), 2u);
  // A braced list of pairs that each start with a string becomes a JSON object. The whole entry is
  // compared, so an extra field fails the test too. State 1 is ALLOW, set by the handler for kind
  // 6.
  EXPECT_EQ(answers[0], Json({{"call", "PermissionRequested.answer"},
                              {"kind", 6},
                              {"uri", "https://www.mirovela.fr/a"},
                              {"state", 1}}));
  EXPECT_EQ(answers[1]["state"], 0) << "a request whose address cannot be read keeps the default";
  ASSERT_EQ(deliveries.size(), 4u);
  // The length is given because the text holds a NUL: 8 bytes of JSON, the NUL, x, 3 bytes for
  // U+FFFD and 2 for é make 15. The lone surrogate has no UTF-8 form, so the trace shows the
  // replacement character.
  EXPECT_EQ(deliveries[0]["text"], std::string("{\"id\":1}\0x\xEF\xBF\xBD\xC3\xA9", 15));
  EXPECT_EQ(deliveries[1]["json"], "{\"a\":[1]}");
  // A JSON message is traced under "json" alone, matching the refusal the handler got when it
  // asked for a string.
  EXPECT_FALSE(deliveries[1].contains("text"));
  ASSERT_EQ(echoes.size(), 3u);
  EXPECT_EQ(echoes[0]["text"], "{\"id\":1}");

  const Json* error = firstCall(trace, "Script.error");
  ASSERT_NE(error, nullptr);
  // The unknown command is reported with its line and does not stop the scenario: the close after
  // it still runs.
  EXPECT_EQ(error->value("line", -1), 9);
  EXPECT_NE(firstCall(trace, "Script.close"), nullptr);
  EXPECT_EQ(calls.back(), "Script.end");
}

// How far a host gets with one fault set, and what each step answered.
struct Outcome {
  // The order of the fields matters: the case table below fills them by position, and trailing
  // ones that a case leaves out keep these defaults, so "not reached" needs no writing out.
  HRESULT exportHr = S_OK;
  std::optional<HRESULT> envHr;  // none: no completion arrived
  bool envNull = false;
  // None here means the drive stopped before the controller was asked for, which differs from a
  // call that returned a failure.
  std::optional<HRESULT> controllerCallHr;
  std::optional<HRESULT> controllerHr;
  bool controllerNull = false;
  std::optional<HRESULT> settingsHr;
  std::optional<HRESULT> contextMenusHr;
  std::optional<HRESULT> devToolsHr;
  // Compares each field, so a case also fails when the drive gets further than expected and fills
  // a field that should have stayed none.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails, in place
// of a dump of the object's bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
  const auto h = [](std::optional<HRESULT> v) {
    char buf[16];
    if (!v) return std::string("none");
    snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(*v));
    return std::string(buf);
  };
  *os << "export " << h(o.exportHr) << ", env " << h(o.envHr) << (o.envNull ? " (null)" : "")
      << ", controller call " << h(o.controllerCallHr) << ", controller " << h(o.controllerHr)
      << (o.controllerNull ? " (null)" : "") << ", settings " << h(o.settingsHr)
      << ", context menus " << h(o.contextMenusHr) << ", dev tools " << h(o.devToolsHr);
}

// Takes the same steps as a host and returns at the first one that gives nothing to go on with.
// Each answer is stored as it comes, so the last field filled shows where the fault struck. With
// "get-settings", for example, settingsHr is E_FAIL and both put results stay none.
Outcome driveUntilFailure(HWND window) {
  Outcome o;
  Owned<ICoreWebView2Environment> env;
  auto* envHandler = new EnvHandler([&](HRESULT hr, ICoreWebView2Environment* e) {
    o.envHr = hr;
    // Recorded apart from the HRESULT, because a failed completion must also hand over a null
    // object.
    o.envNull = e == nullptr;
    if (e) (env.p = e)->AddRef();
    return S_OK;
  });
  o.exportHr = loadRuntime()(nullptr, L"profile", nullptr, envHandler);
  // Released before the completion has come: the runtime's own reference has to keep the handler
  // alive until then.
  envHandler->Release();
  if (FAILED(o.exportHr)) {
    // The condition is never true, so this just serves messages for 200 ms. A completion that came
    // in spite of the failed call would fill envHr and break the comparison.
    pumpUntil([] { return false; }, 200);  // nothing may arrive late either
    return o;
  }
  // Stops in two cases: no completion within 400 ms ("never-complete", envHr stays none) or a
  // completion without an environment ("env-completion").
  if (!pumpUntil([&] { return o.envHr.has_value(); }, 400) || !env.p) return o;

  Owned<ICoreWebView2Controller> controller;
  auto* controllerHandler = new ControllerHandler([&](HRESULT hr, ICoreWebView2Controller* c) {
    o.controllerHr = hr;
    o.controllerNull = c == nullptr;
    if (c) (controller.p = c)->AddRef();
    return S_OK;
  });
  o.controllerCallHr = env->CreateCoreWebView2Controller(window, controllerHandler);
  controllerHandler->Release();
  // The result is not needed: a timeout shows as controllerHr being none. After a refused call
  // this waits the full 400 ms, which also proves that no completion follows it.
  pumpUntil([&] { return o.controllerHr.has_value(); }, 400);
  if (!controller.p) return o;

  Owned<ICoreWebView2> view;
  controller->get_CoreWebView2(&view.p);
  Owned<ICoreWebView2Settings> settings;
  // A junk start value, so the check after a failure shows that get_Settings itself wrote null.
  settings.p = reinterpret_cast<ICoreWebView2Settings*>(1);
  o.settingsHr = view->get_Settings(&settings.p);
  if (FAILED(*o.settingsHr)) {
    EXPECT_EQ(settings.p, nullptr);
    return o;
  }
  o.contextMenusHr = settings->put_AreDefaultContextMenusEnabled(FALSE);
  // Tried even when the context menu call failed, so one case can cover both puts with different
  // codes.
  o.devToolsHr = settings->put_AreDevToolsEnabled(FALSE);
  return o;
}

// Each case gives the fault list and the furthest state the drive may reach. A fault is a step
// name, with an optional HRESULT in hex after "=". Several are separated by commas.
TEST_F(RuntimeTest, FailsAtTheStepsTheTestNames) {
  // The code a fault gives when none is written, as in plain "env-call".
  const HRESULT fail = E_FAIL;
  const std::optional<HRESULT> ok = S_OK;
  struct Case {
    const char* faults;
    Outcome expected;
  };
  // Reading "controller-call=8007139F": the export and the environment succeed, the environment is
  // not null, the controller call returns 8007139F, and everything after that stays none. The last
  // case also shows that spaces around the names are ignored.
  const Case cases[] = {
      {"", {S_OK, ok, false, ok, ok, false, ok, ok, ok}},
      {"env-call=80070002", {HRESULT(0x80070002)}},
      {"env-call", {fail}},
      {"env-completion", {S_OK, fail, true}},
      {"never-complete", {S_OK}},
      {"controller-call=8007139F", {S_OK, ok, false, HRESULT(0x8007139F)}},
      {"controller-completion", {S_OK, ok, false, ok, fail, true}},
      {"get-settings", {S_OK, ok, false, ok, ok, false, fail}},
      {" put-contextmenus=80070005 ,put-devtools",
       {S_OK, ok, false, ok, ok, false, ok, HRESULT(0x80070005), fail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    setEnv("MIROVELA_FAKE_FAIL", std::string(c.faults));
    // True on the first pass, when there is no window yet, and again if one has gone since.
    // Otherwise the cases share a window.
    if (!IsWindow(window)) window = makeHostWindow();
    EXPECT_EQ(driveUntilFailure(window), c.expected);
  }
  // The failing calls are traced with their HRESULT.
  auto trace = readTrace(tracePath);
  // The trace holds the calls of all cases, so this looks for one entry with the right name and
  // code instead of a position.
  bool sawFailedExport = false;
  for (const auto& line : trace)
    if (line.value("call", "") == "CreateCoreWebView2EnvironmentWithOptions" &&
        line.value("hr", "") == "80070002")
      sawFailedExport = true;
  EXPECT_TRUE(sawFailedExport);
}

// Two effects of the delay: the environment's completion comes no sooner than asked, and the
// controller's leaves a gap in which the parent window can disappear.
TEST_F(RuntimeTest, DelaysCompletionsAndAbortsForAVanishedParent) {
  setEnv("MIROVELA_FAKE_DELAY_MS", std::string("300"));
  window = makeHostWindow();
  Owned<ICoreWebView2Environment> env;
  auto* envHandler = new EnvHandler([&](HRESULT, ICoreWebView2Environment* e) {
    if (e) (env.p = e)->AddRef();
    return S_OK;
  });
  const ULONGLONG start = GetTickCount64();
  ASSERT_EQ(loadRuntime()(nullptr, L"profile", nullptr, envHandler), S_OK);
  envHandler->Release();
  ASSERT_TRUE(pumpUntil([&] { return env.p != nullptr; }));
  // 50 ms below the delay that was set, because GetTickCount64 moves in steps of roughly 10 to 16
  // ms and may make the wait look shorter than it was.
  EXPECT_GE(GetTickCount64() - start, 250u);

  std::optional<HRESULT> controllerHr;
  bool controllerNull = false;
  auto* controllerHandler = new ControllerHandler([&](HRESULT hr, ICoreWebView2Controller* c) {
    controllerHr = hr;
    controllerNull = c == nullptr;
    return S_OK;
  });
  ASSERT_EQ(env->CreateCoreWebView2Controller(window, controllerHandler), S_OK);
  controllerHandler->Release();
  // Destroyed after the call was accepted and before its delayed completion. The handler must
  // still be called, with E_ABORT and no controller, or a host would wait forever.
  DestroyWindow(window);
  ASSERT_TRUE(pumpUntil([&] { return controllerHr.has_value(); }));
  EXPECT_EQ(*controllerHr, E_ABORT);
  EXPECT_TRUE(controllerNull);
}

// The ping-pong step waits for each reply script before the next message,
// reports one line with the figures, holds per-call tracing back while it
// runs, and gives up on a reply that never comes instead of hanging.
TEST_F(RuntimeTest, PingPongWaitsForEachReplyAndReportsOnce) {
  const std::string script = dir.file("script.txt");
  writeFile(script,
            "pingpong 3 https://www.mirovela.fr/q ping\n"
            "pingpong 2 https://www.mirovela.fr/q silent\n"
            "close\n");
  setEnv("MIROVELA_FAKE_SCRIPT", script);
  window = makeHostWindow();

  Browser browser;
  // An ASSERT inside the helper leaves the helper alone, so this wrapper is what stops the test
  // when the browser didn't start.
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));
  Owned<ICoreWebView2Controller>& controller = browser.controller;
  Owned<ICoreWebView2>& view = browser.view;

  // Like the program: the reply script runs from the message loop, after
  // the handler has returned. "silent" records get no reply; the second
  // "ping" reply names the wrong call.
  std::vector<std::string> received;
  // True from the receipt of a "ping" until its reply is about to be sent. A message arriving in
  // that time sets overlapped.
  bool replyDue = false;
  bool overlapped = false;
  std::vector<std::wstring> replies;
  auto* messageHandler =
      new MessageHandler([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
        // With the last argument false, text that is no JSON gives a discarded value instead of an
        // exception from the parser.
        const Json record = Json::parse(messageText(a), nullptr, false);
        received.push_back(record.dump());
        if (replyDue) overlapped = true;
        // A "silent" record leaves here before any reply is scheduled, so the step has to end on
        // its own timeout.
        if (record.value("method", "") != "ping") return S_OK;
        const int id = record.value("id", 0);
        // Replies name ids 1, 7 and 3. The step must count the wrong one as an answer and a
        // mismatch and go on to record 3.
        replies.push_back(L"window._rpc.settle(" + std::to_wstring(id == 2 ? 7 : id) +
                          L",\"resolve\",null)");
        replyDue = true;
        PostMessageW(window, WM_APP, 0, 0);
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_WebMessageReceived(messageHandler, &token), S_OK);
  messageHandler->Release();
  ASSERT_EQ(view->Navigate(L"https://www.mirovela.fr/webe/index.php"), S_OK);

  g_onWmApp = [&] {
    // Cleared before the script runs, since the reply is what allows the next message. One
    // delivered as early as inside ExecuteScript would otherwise count as an overlap.
    replyDue = false;
    view->ExecuteScript(replies.back().c_str(), nullptr);
  };
  const bool closed = pumpUntil([] { return g_closeSeen; });
  // The callback refers to locals of this test, so it is dropped before the assertion below can
  // return and end their lives.
  g_onWmApp = nullptr;
  ASSERT_TRUE(closed);

  EXPECT_FALSE(overlapped) << "a message arrived while the reply to the one before was due";
  // Ids start again at 1 for each step. The silent step asked for two records, but the second
  // would wait behind a reply that never comes.
  const std::vector<std::string> expected = {
      R"({"id":1,"method":"ping","params":["x"]})", R"({"id":2,"method":"ping","params":["x"]})",
      R"({"id":3,"method":"ping","params":["x"]})", R"({"id":1,"method":"silent","params":["x"]})"};
  EXPECT_EQ(received, expected) << "the silent step stops after its first unanswered record";

  const std::vector<Json> trace = readTrace(tracePath);
  std::vector<Json> reports;
  for (const auto& line : trace) {
    const std::string call = line.value("call", "");
    // rfind with position 0 tests for the prefix alone. Neither deliveries nor reply scripts may
    // be traced one by one, because writing them would distort the measured times.
    EXPECT_TRUE(call.rfind("WebMessage", 0) != 0 && call != "WebView.ExecuteScript")
        << "per-call tracing ran during a ping-pong: " << line.dump();
    if (call == "Script.pingpong") reports.push_back(line);
  }
  // One report for each step, including the one that gave up. That one has "error" and answered 0.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].value("count", 0), 3);
  EXPECT_EQ(reports[0].value("answered", 0), 3);
  EXPECT_EQ(reports[0].value("mismatched", 0), 1);
  EXPECT_FALSE(reports[0].contains("error"));
  // The default of -1 makes a missing p50 fail the check that follows instead of passing as a zero
  // time.
  const double p50 = reports[0].value("p50Us", -1.0), max = reports[0].value("maxUs", -1.0);
  EXPECT_GT(p50, 0.0);
  EXPECT_LE(p50, max);
  EXPECT_LE(reports[0].value("handlerP50Us", -1.0), max);
  EXPECT_EQ(reports[1].value("answered", -1), 0);
  EXPECT_TRUE(reports[1].contains("error"));
  // Tracing is back afterwards: the close and the end are in the trace.
  const std::vector<std::string> calls = callsOf(trace);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"Script.close", "Script.end"}));
}

// A ping-pong in flight posts a whole batch of records, each delivered in
// a turn of its own, before it waits for any reply; it takes the batch's
// replies in any order, and carries a text argument of the asked size.
TEST_F(RuntimeTest, PingPongInFlightSendsEachBatchBeforeAnyReply) {
  const std::string script = dir.file("script.txt");
  writeFile(script,
            "pingpong 6 https://www.mirovela.fr/q ping bytes=1000 inflight=3\n"
            "pingpong 2 https://www.mirovela.fr/q ping bytes=0\n"
            "pingpong 3 https://www.mirovela.fr/q ping inflight=2\n"
            "pingpong 3 https://www.mirovela.fr/q ping bytes=x\n"
            "pingpong 3 https://www.mirovela.fr/q ping bytes=16777217\n"
            "pingpong 100 https://www.mirovela.fr/q ping bytes=1048576 inflight=100\n"
            "close\n");
  setEnv("MIROVELA_FAKE_SCRIPT", script);
  window = makeHostWindow();
  Browser browser;
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));
  Owned<ICoreWebView2>& view = browser.view;

  // Like the program, each record's reply comes from the message loop
  // after its handler returned; here the last record received is answered
  // first, so a batch's replies come back in reverse.
  std::vector<Json> received;
  // Used as a stack of ids still to be answered. Taking from the back turns a batch received as 1,
  // 2, 3 into replies for 3, 2, 1.
  std::vector<int> pending;
  std::vector<size_t> receivedAtReply;  // records received when each reply went
  auto* messageHandler =
      new MessageHandler([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
        received.push_back(Json::parse(messageText(a), nullptr, false));
        pending.push_back(received.back().value("id", 0));
        // One posted message per record, so each record gets one reply.
        PostMessageW(window, WM_APP, 0, 0);
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(view->add_WebMessageReceived(messageHandler, &token), S_OK);
  messageHandler->Release();
  ASSERT_EQ(view->Navigate(L"https://www.mirovela.fr/webe/index.php"), S_OK);
  g_onWmApp = [&] {
    if (pending.empty()) return;
    const int id = pending.back();
    pending.pop_back();
    // Noted before the reply is sent, as the reply may bring the next record. Three replies at 3
    // and three at 6 show whole batches, while 7 and 8 show single exchanges.
    receivedAtReply.push_back(received.size());
    // These replies reject the call rather than resolve it, and the step must count them as
    // answers all the same.
    view->ExecuteScript(
        (L"window._rpc.settle(" + std::to_wstring(id) + L",\"reject\",\"x\")").c_str(), nullptr);
  };
  const bool closed = pumpUntil([] { return g_closeSeen; });
  g_onWmApp = nullptr;
  ASSERT_TRUE(closed);

  ASSERT_EQ(received.size(), 8u);
  for (size_t i = 0; i < received.size(); ++i) {
    const Json& r = received[i];
    // Ids run on across the batches of a step and restart with the next: indexes 0 to 5 give 1 to
    // 6, and indexes 6 and 7 give 1 and 2.
    EXPECT_EQ(r.value("id", 0), static_cast<int>(i < 6 ? i + 1 : i - 5));
    EXPECT_EQ(r.value("method", ""), "ping");
    // Fatal, because the next line indexes into the array and needs it to hold exactly one
    // element.
    ASSERT_TRUE(r.contains("params") && r["params"].is_array() && r["params"].size() == 1) << r;
    EXPECT_EQ(r["params"][0], std::string(i < 6 ? 1000 : 0, 'x')) << "record " << i;
  }
  // In flight: no reply before the whole batch of three was delivered, and
  // no record of the next batch before the three replies. One by one: each
  // reply before the next record.
  EXPECT_EQ(receivedAtReply, (std::vector<size_t>{3, 3, 3, 6, 6, 6, 7, 8}));

  std::vector<Json> reports, errors;
  for (const auto& line : readTrace(tracePath)) {
    if (line.value("call", "") == "Script.pingpong") reports.push_back(line);
    if (line.value("call", "") == "Script.error") errors.push_back(line);
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].value("count", 0), 6);
  EXPECT_EQ(reports[0].value("bytes", 0), 1000);
  EXPECT_EQ(reports[0].value("inFlight", 0), 3);
  // Six records at three in flight make two batches. A step without "inflight" reports inFlight 0
  // and leaves this field out.
  EXPECT_EQ(reports[0].value("batches", 0), 2);
  EXPECT_EQ(reports[0].value("answered", 0), 6);
  EXPECT_EQ(reports[0].value("mismatched", -1), 0) << "a reply out of order was refused";
  EXPECT_GT(reports[0].value("p50Us", 0.0), 0.0);
  EXPECT_LE(reports[0].value("p50Us", 0.0), reports[0].value("maxUs", 0.0));
  EXPECT_EQ(reports[1].value("bytes", -1), 0);
  EXPECT_EQ(reports[1].value("inFlight", -1), 0);
  EXPECT_FALSE(reports[1].contains("batches"));
  EXPECT_EQ(reports[1].value("mismatched", -1), 0);
  // A count that is no whole number of batches, a size that is no number
  // or too large, a batch too large to hold: refused, never played.
  ASSERT_EQ(errors.size(), 4u);
  for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].value("line", 0), int(i) + 3);
}

// The runtime laid out as a runtime folder, the way Microsoft's loader
// calls it: its own entry, which does what the loader entry does, and no
// DllCanUnloadNow (the loader would unload it before the completion).
using InternalEntry =
    HRESULT(STDMETHODCALLTYPE*)(UINT_PTR, UINT_PTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Calls the export directly, as the loader would, with three fault settings, and expects the same
// rules as for the public entry: a refused call has no completion, and an accepted one completes
// after the call has returned.
TEST_F(RuntimeTest, TheRuntimeFolderEntryDoesWhatTheLoaderEntryDoes) {
  // Static, so the library is loaded once in the process. It is not freed, as its code must stay
  // in place while completions can still be posted.
  static HMODULE module = LoadLibraryW(
      wideText(testRuntimeFolder() + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "DllCanUnloadNow"), nullptr);
  // The step through void* avoids the compiler warning about casting between unlike function
  // pointer types.
  auto entry = reinterpret_cast<InternalEntry>(reinterpret_cast<void*>(
      GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  ASSERT_NE(entry, nullptr);

  struct Case {
    const char* faults;
    HRESULT returned;
    std::optional<HRESULT> completed;  // nullopt: no completion
  };
  const Case cases[] = {{"", S_OK, S_OK},
                        {"env-call=8007139f", HRESULT(0x8007139f), std::nullopt},
                        {"env-completion=80004004", S_OK, HRESULT(0x80004004)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    setEnv("MIROVELA_FAKE_FAIL", std::string(c.faults));
    std::optional<HRESULT> completed;
    bool gotEnvironment = false;
    // Stays true until the entry has returned, so a completion made inside the call fails the
    // check in the handler.
    bool insideTheCall = true;
    auto* handler = new EnvHandler([&](HRESULT hr, ICoreWebView2Environment* e) {
      EXPECT_FALSE(insideTheCall);
      completed = hr;
      gotEnvironment = e != nullptr;
      return S_OK;
    });
    // The two leading ones come back in the trace as "flag" and "runtimeKind", which shows that
    // the arguments are read in the right order.
    EXPECT_EQ(entry(1, 1, L"C:\\profile \u00e9", nullptr, handler), c.returned);
    insideTheCall = false;
    // Long where a completion is due, since the wait ends as soon as it comes. Where none may come
    // the full time is always spent, so it is kept to 300 ms.
    pumpUntil([&] { return completed.has_value(); }, c.completed ? 90000 : 300);
    EXPECT_EQ(completed, c.completed);
    // An empty optional is not equal to S_OK, so this expects no environment both for a missing
    // completion and for a failed one.
    EXPECT_EQ(gotEnvironment, c.completed == S_OK);
    handler->Release();
  }
  const auto trace = readTrace(tracePath);
  const Json* call = firstCall(trace, "CreateWebViewEnvironmentWithOptionsInternal");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ((*call)["flag"], 1);
  EXPECT_EQ((*call)["runtimeKind"], 1);
  EXPECT_EQ((*call)["userDataFolder"], "C:\\profile \u00e9");
  EXPECT_TRUE((*call)["options"].is_null());
  EXPECT_EQ((*call)["handler"], "set");
}

}  // namespace
}  // namespace mirovela::test

namespace mirovela::test {
namespace {

// Scripts reach only documents created after their registration completed;
// the failure steps call their handlers; a browser whose process exited
// refuses what it is asked.
TEST_F(RuntimeTest, PlaysTheBrowsersFailuresAndWhatDocumentsGet) {
  const std::string script = dir.file("script.txt");
  writeFile(script,
            "wait 600\n"
            "navigation-completed cannot-connect\n"
            "+process-failed render-unresponsive\n"
            "process-failed browser-exited\n"
            "process-failed sideways\n"
            "navigation-completed\n");
  setEnv("MIROVELA_FAKE_SCRIPT", script);
  setEnv("MIROVELA_FAKE_SCRIPT_DELAY_MS", std::string("200"));
  window = makeHostWindow();

  Browser browser;
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));
  Owned<ICoreWebView2Controller>& controller = browser.controller;
  Owned<ICoreWebView2>& view = browser.view;

  std::vector<int> kinds;
  std::vector<std::pair<BOOL, int>> navigations;
  EventRegistrationToken token{};
  auto* failed =
      new ProcessFailedHandler([&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        EXPECT_EQ(a->get_ProcessFailedKind(&kind), S_OK);
        kinds.push_back(kind);
        return S_OK;
      });
  ASSERT_EQ(view->add_ProcessFailed(failed, &token), S_OK);
  failed->Release();
  auto* completed =
      new NavigationHandler([&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
        BOOL success = TRUE;
        COREWEBVIEW2_WEB_ERROR_STATUS status{};
        EXPECT_EQ(a->get_IsSuccess(&success), S_OK);
        EXPECT_EQ(a->get_WebErrorStatus(&status), S_OK);
        navigations.emplace_back(success, status);
        return S_OK;
      });
  ASSERT_EQ(view->add_NavigationCompleted(completed, &token), S_OK);
  completed->Release();
  // Each Navigate and Reload commits its document at a later turn.
  std::vector<UINT64> committed;
  auto* loading = new FnHandler<ICoreWebView2ContentLoadingEventHandler,
                                IID_ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                                ICoreWebView2ContentLoadingEventArgs*>(
      [&](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* a) {
        UINT64 id = 0;
        EXPECT_EQ(a->get_NavigationId(&id), S_OK);
        committed.push_back(id);
        return S_OK;
      });
  ASSERT_EQ(view->add_ContentLoading(loading, &token), S_OK);
  loading->Release();

  // Registered with and without a completion handler; a document made at
  // once has neither, one made after their completion has both.
  int completions = 0;
  auto* added = new FnHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              HRESULT, LPCWSTR>([&](HRESULT, LPCWSTR) {
    ++completions;
    return S_OK;
  });
  ASSERT_EQ(view->AddScriptToExecuteOnDocumentCreated(L"one()", added), S_OK);
  added->Release();
  // Registered without a handler, so there is no signal for its completion. It must still reach
  // the later document.
  ASSERT_EQ(view->AddScriptToExecuteOnDocumentCreated(L"two()", nullptr), S_OK);
  // Navigates before the message loop has run, so neither registration is complete and the first
  // document has to list both scripts as missing.
  ASSERT_EQ(view->Navigate(L"https://www.mirovela.fr/first"), S_OK);
  EXPECT_TRUE(committed.empty());  // never inside the call
  ASSERT_TRUE(pumpUntil([&] { return completions == 1; }));
  // Extra time for the second registration, which the counter above cannot see, before the reload
  // makes a new document.
  pumpUntil([] { return false; }, 100);
  ASSERT_EQ(view->Reload(), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return kinds.size() == 2; }));
  // Lets the two faulty lines reach the trace, and gives an unwanted extra event time to show
  // itself.
  pumpUntil([] { return false; }, 300);
  // The process-failed event for the exited browser has been delivered by now, so each call must
  // be refused at once.
  EXPECT_EQ(view->Navigate(L"https://www.mirovela.fr/late"), HRESULT(0x8007139f));
  EXPECT_EQ(view->Reload(), HRESULT(0x8007139f));
  EXPECT_EQ(view->ExecuteScript(L"x", nullptr), HRESULT(0x8007139f));

  EXPECT_EQ(committed, (std::vector<UINT64>{1, 2}));  // none on the dead browser
  EXPECT_EQ(kinds, (std::vector<int>{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                                     COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}));
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].first, FALSE);
  EXPECT_EQ(navigations[0].second, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);

  const auto trace = readTrace(tracePath);
  std::vector<Json> documents, errors, commits;
  for (const auto& line : trace) {
    if (line.value("call", "") == "Document.created") documents.push_back(line);
    if (line.value("call", "") == "ContentLoading.raise") commits.push_back(line);
    if (line.value("call", "") == "Script.error") errors.push_back(line);
  }
  ASSERT_EQ(documents.size(), 2u);
  ASSERT_EQ(commits.size(), 2u);
  // The commit and the creation of a document carry the same id and come in the same order, which
  // lets a reader of the trace pair them.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(commits[i]["document"], documents[i]["document"]);
  EXPECT_EQ(documents[0]["uri"], "https://www.mirovela.fr/first");
  EXPECT_EQ(documents[0]["scripts"], Json::array());
  // The scripts are named by the order of their registration, so one() is script-1 and two() is
  // script-2.
  EXPECT_EQ(documents[0]["missing"], Json({"script-1", "script-2"}));
  EXPECT_EQ(documents[1]["scripts"], Json({"script-1", "script-2"}));
  EXPECT_EQ(documents[1]["missing"], Json::array());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["line"], 5);
  EXPECT_EQ(errors[1]["line"], 6);
  setEnv("MIROVELA_FAKE_SCRIPT_DELAY_MS", std::nullopt);
}

// A burst of 10,000 messages in one turn, a step and 9,999 "+" steps after
// it: every one is delivered, in order, before anything posted meanwhile
// is served.
TEST_F(RuntimeTest, DeliversABurstOfTenThousandMessagesInOneTurn) {
  constexpr int kCount = 10000;
  std::string text;
  // The first line has no "+" and starts the turn. Each later one has it, and the text of every
  // message is its own index, which is what the order check relies on.
  for (int i = 0; i < kCount; ++i)
    text += (i ? "+" : "") + ("message https://www.mirovela.fr/q \"" + std::to_string(i) + "\"\n");
  const std::string script = dir.file("script.txt");
  writeFile(script, text);
  setEnv("MIROVELA_FAKE_SCRIPT", script);
  // The trace is used here just to see that the scenario ended, so that is the one entry asked
  // for.
  setEnv("MIROVELA_FAKE_TRACE_FILTER", std::string("Script.end"));
  window = makeHostWindow();
  Browser browser;
  ASSERT_NO_FATAL_FAILURE(startBrowser(browser));

  // Differs from the plain WM_APP that the other tests post, so the loop below can tell it apart.
  constexpr UINT kPostedMeanwhile = WM_APP + 0x77;
  std::vector<std::wstring> received;
  // Where the stack stands at each delivery: the same for every one when
  // the steps are taken in a loop, deeper and deeper when each is called
  // from the one before (which a long enough burst overflows).
  uintptr_t firstFrame = 0, deepestFrame = 0;
  auto* handler =
      new MessageHandler([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
        // A compiler builtin for the address of the current stack frame. The handler is the same
        // function each time, so a different address means a different call depth.
        const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        if (!firstFrame) firstFrame = deepestFrame = frame;
        // The stack grows towards lower addresses, so the smallest address is the deepest.
        deepestFrame = std::min(deepestFrame, frame);
        LPWSTR message = nullptr;
        if (SUCCEEDED(a->TryGetWebMessageAsString(&message)) && message)
          received.push_back(message);
        CoTaskMemFree(message);
        // Posted once, from the first delivery. It goes to the thread and not to a window, so it
        // has to be picked out of the queue by hand.
        if (received.size() == 1) PostThreadMessageW(GetCurrentThreadId(), kPostedMeanwhile, 0, 0);
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(browser.view->add_WebMessageReceived(handler, &token), S_OK);
  handler->Release();
  ASSERT_EQ(browser.view->Navigate(L"https://www.mirovela.fr/webe/index.php"), S_OK);

  // Served by hand, to see when the message posted from the first delivery
  // comes out of the queue.
  std::optional<size_t> receivedWhenPostedCame;
  const ULONGLONG end = GetTickCount64() + 60000;
  while (!receivedWhenPostedCame && GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The count at this moment is the result: 10000 if the burst kept its turn, less if the
      // queue was served between two deliveries.
      if (msg.message == kPostedMeanwhile) receivedWhenPostedCame = received.size();
      DispatchMessageW(&msg);
    }
    // Sleeps until input arrives or 10 ms have passed, so the loop neither spins nor misses its
    // deadline.
    if (!receivedWhenPostedCame) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  // Done ahead of the assertions, since a failing one returns from the test.
  setEnv("MIROVELA_FAKE_TRACE_FILTER", std::nullopt);
  ASSERT_TRUE(receivedWhenPostedCame) << "the message posted from the first delivery never came";
  EXPECT_EQ(*receivedWhenPostedCame, size_t{kCount}) << "a message was served within the burst";
  ASSERT_EQ(received.size(), size_t{kCount});
  // Even 8 bytes of return address for each nested step would add up to 79,992 bytes over 9,999
  // steps, so a limit of 4096 clearly separates a loop from recursion.
  EXPECT_LT(firstFrame - deepestFrame, 4096u)
      << "the stack grew by " << firstFrame - deepestFrame << " bytes over the burst";
  // Stops at the first wrong message. The size was asserted above, so the index stays in range.
  for (int i = 0; i < kCount; ++i)
    if (received[i] != std::to_wstring(i)) FAIL() << "message " << i << " came out of order";
  // The trace is read again on each try, because the end may be written in a later turn. The
  // pointer refers into a temporary, so it is compared with null and not kept.
  ASSERT_TRUE(pumpUntil([&] { return firstCall(readTrace(tracePath), "Script.end") != nullptr; }))
      << "the scenario did not end after the burst";
}

}  // namespace
}  // namespace mirovela::test
