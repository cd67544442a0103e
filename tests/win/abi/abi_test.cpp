// The declarations in host/webview2_win.h against the published binary
// interface: every interface id, and the vtable slot of every method the
// program calls. A wrong slot crashes on a real machine but passes every
// test against our own stand-in runtime, which is built from the same
// declarations; only this check sees it.
//
// Slots come from the compiler, not from the comments in the header: in
// the Itanium C++ ABI (which g++ follows on mingw too) a pointer to a
// virtual member function holds 1 + the method's byte offset in the vtable.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/webview2_win.h"
#include "win_test_support.h"

namespace mirovela::test {
namespace {

using Json = nlohmann::json;
namespace wv2 = mirovela::wv2;

#if !defined(__GNUC__) || defined(_MSC_VER)
#error "slotOf relies on the Itanium representation of member function pointers"
#endif

// The vtable slot of a virtual method, or -1 if it is not virtual.
template <class C, class M>
long slotOf(M C::*method) {
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(method) == sizeof(rep));
  std::memcpy(&rep, &method, sizeof rep);
  if ((rep.ptr & 1) == 0 || rep.adj != 0) return -1;
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

struct DeclaredId {
  const char* interfaceName;
  const IID* iid;
};

struct DeclaredSlot {
  const char* interfaceName;
  const char* method;
  long slot;
};

#define ID(I) DeclaredId{#I, &wv2::IID_##I}
#define SLOT(I, m) DeclaredSlot{#I, #m, slotOf(&wv2::I::m)}

const std::vector<DeclaredId>& declaredIds() {
  static const std::vector<DeclaredId> ids = {
      ID(ICoreWebView2Environment),
      ID(ICoreWebView2Controller),
      ID(ICoreWebView2),
      ID(ICoreWebView2Settings),
      ID(ICoreWebView2WebMessageReceivedEventArgs),
      ID(ICoreWebView2PermissionRequestedEventArgs),
      ID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
      ID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
      ID(ICoreWebView2WebMessageReceivedEventHandler),
      ID(ICoreWebView2PermissionRequestedEventHandler),
      ID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
      ID(ICoreWebView2ExecuteScriptCompletedHandler),
  };
  return ids;
}

// The methods the program calls (and, for handlers, the one the runtime calls).
const std::vector<DeclaredSlot>& declaredSlots() {
  static const std::vector<DeclaredSlot> slots = {
      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller),
      SLOT(ICoreWebView2Controller, get_Bounds),
      SLOT(ICoreWebView2Controller, put_Bounds),
      SLOT(ICoreWebView2Controller, MoveFocus),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
      SLOT(ICoreWebView2Controller, Close),
      SLOT(ICoreWebView2Controller, get_CoreWebView2),
      SLOT(ICoreWebView2, get_Settings),
      SLOT(ICoreWebView2, Navigate),
      SLOT(ICoreWebView2, add_PermissionRequested),
      SLOT(ICoreWebView2, remove_PermissionRequested),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
      SLOT(ICoreWebView2, ExecuteScript),
      SLOT(ICoreWebView2, PostWebMessageAsString),
      SLOT(ICoreWebView2, add_WebMessageReceived),
      SLOT(ICoreWebView2, remove_WebMessageReceived),
      SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled),
      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled),
      SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, get_Uri),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, get_State),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State),
      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke),
      SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke),
      SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke),
      SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke),
  };
  return slots;
}

#undef ID
#undef SLOT

std::string iidText(const IID& iid) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0],
                iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6],
                iid.Data4[7]);
  return buf;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Every disagreement between the declarations and the table, one text each.
std::vector<std::string> mismatches(const Json& table) {
  std::vector<std::string> out;
  const Json& interfaces = table.at("interfaces");
  for (const DeclaredId& d : declaredIds()) {
    if (!interfaces.contains(d.interfaceName)) {
      out.push_back(std::string(d.interfaceName) + ": not in the table");
      continue;
    }
    const std::string expected = upper(interfaces[d.interfaceName].value("iid", ""));
    const std::string actual = iidText(*d.iid);
    if (expected != actual)
      out.push_back(std::string(d.interfaceName) + ": IID is " + actual + ", expected " + expected);
  }
  for (const DeclaredSlot& d : declaredSlots()) {
    const std::string name = std::string(d.interfaceName) + "." + d.method;
    if (!interfaces.contains(d.interfaceName) ||
        !interfaces[d.interfaceName]["slots"].contains(d.method)) {
      out.push_back(name + ": not in the table");
      continue;
    }
    const long expected = interfaces[d.interfaceName]["slots"][d.method].get<long>();
    if (expected != d.slot)
      out.push_back(name + ": declared at slot " + std::to_string(d.slot) + ", expected slot " +
                    std::to_string(expected));
  }
  return out;
}

Json loadTable() {
  const std::string text = readFile(testDirectory() + "\\webview2_abi.json");
  return Json::parse(text, nullptr, false);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST(Abi, SlotReadingAgreesWithIUnknown) {
  // The reading of member pointers itself, on the one layout nobody disputes.
  EXPECT_EQ(slotOf(&IUnknown::AddRef), 1);
  EXPECT_EQ(slotOf(&IUnknown::Release), 2);
}

TEST(Abi, DeclarationsMatchThePublishedTable) {
  const Json table = loadTable();
  ASSERT_FALSE(table.is_discarded()) << "webview2_abi.json beside the test is missing or not JSON";
  const auto found = mismatches(table);
  EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(Abi, ReportsEachKindOfDisagreement) {
  // The check must not pass vacuously: a table that disagrees is reported
  // by interface, method and both slots.
  Json table = loadTable();
  ASSERT_FALSE(table.is_discarded());
  table["interfaces"]["ICoreWebView2"]["slots"]["Navigate"] = 6;
  table["interfaces"]["ICoreWebView2Settings"]["iid"] = "E562E4F0-D7FA-43AC-8D71-C05150499F01";
  table["interfaces"]["ICoreWebView2Controller"]["slots"].erase("MoveFocus");
  EXPECT_EQ(mismatches(table),
            (std::vector<std::string>{
                "ICoreWebView2Settings: IID is E562E4F0-D7FA-43AC-8D71-C05150499F00, expected "
                "E562E4F0-D7FA-43AC-8D71-C05150499F01",
                "ICoreWebView2Controller.MoveFocus: not in the table",
                "ICoreWebView2.Navigate: declared at slot 5, expected slot 6",
            }));
}

}  // namespace
}  // namespace mirovela::test
