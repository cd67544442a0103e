// Our own declarations of the few WebView2 COM interfaces the program uses.
//
// Every interface keeps a placeholder for each slot before the last one we
// call, so the slot numbers match the published binary interface; a test
// checks ids and slots against a separate machine-readable table. Types
// that we never touch are left opaque.
//
// Windows only.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <objbase.h>

namespace mirovela::wv2 {

using PermissionKind = INT32;   // COREWEBVIEW2_PERMISSION_KIND
using PermissionState = INT32;  // COREWEBVIEW2_PERMISSION_STATE
using MoveFocusReason = INT32;  // COREWEBVIEW2_MOVE_FOCUS_REASON

// The aliases above are plain INT32, as wide as the enums the runtime passes, so the compiler
// cannot tell a kind from a state: handing this 6 to put_State would compile.
inline constexpr PermissionKind kPermissionClipboardRead = 6;
// A request left in this state is settled by the runtime's own rules, which may mean asking the
// user.
inline constexpr PermissionState kPermissionDefault = 0;
inline constexpr PermissionState kPermissionAllow = 1;
// Focus set by the host in code, as opposed to focus arriving by Tab from the element before or
// after.
inline constexpr MoveFocusReason kMoveFocusProgrammatic = 0;

// Interfaces we pass along or receive but never call into.
struct Opaque;

// Declared ahead because the handlers name these types before their definitions.
// ICoreWebView2EnvironmentOptions gets no definition in this header, so its pointer can be passed
// on but nothing can be called through it.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;

// ---- handlers we implement (IUnknown + Invoke at slot 3) ----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Invoke must directly follow IUnknown's three methods. A virtual destructor declared ahead of
  // it would take slot 3, and the runtime would call that instead; an implementation therefore
  // deletes itself as its concrete class in Release.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;
};

// The controller is lent for the length of the call: a handler that keeps it must AddRef it before
// Invoke returns. When errorCode is a failure, result is not to be used.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};

// Called again for each message until its registration is removed, unlike the completed handlers,
// which report the outcome of one request.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// The runtime acts on the state left in args once Invoke returns, so put_State belongs inside the
// call unless a deferral was taken.
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // On success result is the script's id, the string that RemoveScriptToExecuteOnDocumentCreated
  // takes. The caller owns that memory, so copy the text to keep it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // The result is JSON text, not the bare value: a script yielding the two-letter string ok gives
  // four characters, quotes included, and one yielding undefined gives null.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};

// ---- interfaces of the runtime ----

struct ICoreWebView2Environment : IUnknown {
  // Returns before the controller exists. A success here means that the request was accepted; the
  // outcome comes later through the handler, on the calling thread, which has to keep pumping
  // messages for it to arrive.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
};

// Slots count from zero and include the inherited methods: QueryInterface, AddRef and Release take
// 0 to 2, so put_Bounds, fourth in this list, is 3 + 3 = 6. The compiler lays the table out in
// declaration order. Inserting, removing or moving a line would send the calls after it to other
// methods, with no compile error.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;                      // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;                       // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;                            // 5
  // The rectangle is in the parent window's client coordinates and does not follow a resize by
  // itself, so the host sets it again whenever the parent's size changes.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                             // 6
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;                  // 7
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;                   // 8
  // Opaque stands in for the handler type: any object pointer has the same size, so the
  // placeholder keeps its shape without another interface being declared.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(Opaque* handler,
                                                          EventRegistrationToken* token) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;                   // 12
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(Opaque* handler,
                                                           EventRegistrationToken* token) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(Opaque* handler, EventRegistrationToken* token) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;       // 16
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(Opaque* handler, EventRegistrationToken* token) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;      // 18
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(Opaque* handler,
                                                              EventRegistrationToken* token) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;                // 21
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;                 // 22
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;                 // 23
  // Ends the view even while references to it remain. Calls made on it afterwards fail, so this
  // comes after any other use and before the last Release.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                             // 24
  // Hands back a counted reference, as COM getters do; the caller owes it a Release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;      // 25
};

// A table entry is 8 bytes on x64, so a call to Reload, slot 31, reads its address 31 * 8 = 248
// bytes into the table. The placeholders before it exist to make that offset right.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;      // 3
  // The callee allocates the string and the caller frees it with CoTaskMemFree; the same holds for
  // the other LPWSTR* outputs in this header.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                             // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                               // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;               // 6
  // The add_ methods write a token through t, and the matching remove_ takes it back by value.
  // Keep it for as long as the handler may need to be unregistered.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(Opaque* h, EventRegistrationToken* t) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(Opaque* h, EventRegistrationToken* t) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) = 0;     // 10
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(Opaque* h, EventRegistrationToken* t) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken t) = 0;      // 12
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(Opaque* h, EventRegistrationToken* t) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken t) = 0;     // 14
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(Opaque* h, EventRegistrationToken* t) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(Opaque* h, EventRegistrationToken* t) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(Opaque* h, EventRegistrationToken* t) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken t) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(Opaque* h, EventRegistrationToken* t) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken t) = 0;  // 22
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* t) = 0;       // 23
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) = 0;  // 24
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(Opaque* h, EventRegistrationToken* t) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) = 0;      // 26
  // The script runs in documents created after it is registered, not in the one already loaded.
  // Registration is asynchronous, so navigating before h has been called may leave the first page
  // without the script.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;  // 28
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* h) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(INT32 imageFormat, IStream* imageStream,
                                                   Opaque* h) = 0;                           // 30
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                            // 31
  // The argument must be valid JSON and reaches the page parsed, whereas PostWebMessageAsString
  // delivers the text as it stands: 42 arrives as a number through the first and as a string
  // through the second.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;      // 32
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;  // 33
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) = 0;        // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) = 0;  // 35
};

// Changes apply from the next navigation on, so make them before Navigate if the first page is to
// obey them. The getters write a four-byte BOOL; v must not point to a one-byte bool.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) = 0;                 // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) = 0;                  // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) = 0;             // 5
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) = 0;              // 6
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) = 0;   // 8
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) = 0;              // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) = 0;               // 10
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) = 0;              // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) = 0;               // 12
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) = 0;   // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) = 0;    // 14
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;                // 3
  // Works for any value the page posts; a posted string comes back as JSON, still in quotes.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) = 0;      // 4
  // Fails when the page posted something other than a string, so check the HRESULT before reading
  // value.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) = 0;  // 5
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                             // 3
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) = 0;         // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;       // 5
  virtual HRESULT STDMETHODCALLTYPE get_State(PermissionState* state) = 0;                // 6
  virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;                 // 7
  // The deferral comes back as Opaque, so it cannot be completed through these declarations; a
  // handler using them decides before Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(Opaque** deferral) = 0;                   // 8
};

// ---- interface ids ----

inline constexpr IID IID_ICoreWebView2Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
// The structs above carry no uuid attribute, so __uuidof and IID_PPV_ARGS cannot supply their ids.
// Code that calls QueryInterface names the constant itself, and has to pair it with the right
// pointer type.
inline constexpr IID IID_ICoreWebView2Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
inline constexpr IID IID_ICoreWebView2 = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
inline constexpr IID IID_ICoreWebView2Settings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
inline constexpr IID IID_ICoreWebView2PermissionRequestedEventArgs = {
    0x973AE2EF, 0xFF18, 0x4894, {0x8F, 0xB2, 0x3C, 0x75, 0x8F, 0x04, 0x68, 0x10}};
// For the handlers the direction is reversed: the runtime may query our object, whose
// QueryInterface compares against the handler's id and IID_IUnknown. Accepting an unrelated id
// would hand out a table without the methods the caller expects.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr IID IID_ICoreWebView2PermissionRequestedEventHandler = {
    0x15E1C6A3, 0xC72A, 0x4DF3, {0x91, 0xD7, 0xD0, 0x97, 0xFB, 0xEC, 0x6B, 0xFD}};
inline constexpr IID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
inline constexpr IID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};

// The loader's entry point.
using CreateEnvironmentWithOptionsFn = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

// A narrow string, because export names are looked up as char, by GetProcAddress and
// MappedImage::exportAddress alike. The address found is untyped: it has to be cast to
// CreateEnvironmentWithOptionsFn, and nothing checks that signature against the loader's.
inline constexpr char kCreateEnvironmentExport[] = "CreateCoreWebView2EnvironmentWithOptions";

}  // namespace mirovela::wv2
