/*
 * Takes the place of the system's network list manager inside this process, through a class
 * factory registered with COM under the manager's own class id. One connectivity value serves
 * every manager object: the queries read it, and changeConnectivity replaces it and then passes it
 * through each live NetworkList and its ConnectionPoint to the advised sinks. Registration has to
 * come before the program creates its manager. Queries, subscriptions and notifications are
 * written to the trace, so a test can follow their order.
 */
#include "network_win.h"

#include <windows.h>
// After windows.h; defines the manager's ids in this file.
#include <initguid.h>
#include <netlistmgr.h>
#include <ocidl.h>
#include <olectl.h>

#include <utility>
#include <vector>

#include "com_object_win.h"
#include "trace_win.h"

namespace mirovela::fake {
namespace {

// NLM_CONNECTIVITY_IPV4_INTERNET: the state a machine on line reports.
std::uint32_t currentConnectivity = 0x40;

class NetworkList;

class ConnectionPoint final : public ComObject<IConnectionPoint, IID_IConnectionPoint> {
 public:
  // Keeps a plain pointer at first: the manager already owns the point, and a counted reference
  // from the start would keep a manager alive that nobody asked for events.
  explicit ConnectionPoint(IConnectionPointContainer* container) : container_(container) {}
  // Once handed out, the point keeps its manager alive, as the system's
  // does: a program may keep only the point it advised.
  void holdContainer() {
    // Taken once and not given back, so from here on manager and point keep each other alive, and
    // the manager stays among the live lists and goes on notifying.
    if (!held_) held_ = Ref<IConnectionPointContainer>(container_);
  }

  void notify(std::uint32_t connectivity) {
    // The copy holds its own references, so a sink removed during the round stays alive and still
    // gets this round's call.
    const auto sinks = sinks_;  // a sink may unadvise from inside
    for (const auto& s : sinks) {
      Json line = callLine("NetworkList.ConnectivityChanged");
      line["cookie"] = s.first;
      line["connectivity"] = hex32(connectivity);
      // Traced before the call, so that whatever the sink does in answer comes after this line in
      // the trace.
      trace(line);
      (void)s.second->ConnectivityChanged(static_cast<NLM_CONNECTIVITY>(connectivity));
    }
  }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = IID_INetworkListManagerEvents;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** c) override {
    if (!c) return E_POINTER;
    container_->AddRef();
    *c = container_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    Json line = callLine("NetworkList.Advise");
    if (!sink || !cookie) {
      line["hr"] = hexHresult(E_POINTER);
      trace(line);
      return E_POINTER;
    }
    // On success QueryInterface hands over a reference; adopt() below takes it into the list
    // without counting it again.
    INetworkListManagerEvents* events = nullptr;
    if (FAILED(sink->QueryInterface(IID_INetworkListManagerEvents,
                                    reinterpret_cast<void**>(&events))) ||
        !events) {
      line["hr"] = hexHresult(CONNECT_E_CANNOTCONNECT);
      trace(line);
      return CONNECT_E_CANNOTCONNECT;
    }
    *cookie = ++lastCookie_;
    // Cookies count up from 1 and are not reused: after cookies 1 and 2, with 1 unadvised, the
    // next Advise gives 3.
    line["cookie"] = *cookie;
    trace(line);
    sinks_.emplace_back(*cookie, Ref<INetworkListManagerEvents>::adopt(events));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    Json line = callLine("NetworkList.Unadvise");
    line["cookie"] = cookie;
    trace(line);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        // Drops the point's reference to the sink. The iterator is invalid afterwards, so the
        // method returns at once; a cookie that is unknown or already removed falls through to the
        // error.
        sinks_.erase(it);
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  IConnectionPointContainer* container_;  // owns this point
  Ref<IConnectionPointContainer> held_;
  std::vector<std::pair<DWORD, Ref<INetworkListManagerEvents>>> sinks_;
  DWORD lastCookie_ = 0;
};

std::vector<NetworkList*>& liveLists() {
  // Allocated and not destroyed, so a manager released late, during process exit, can still take
  // itself off the list.
  static auto* lists = new std::vector<NetworkList*>;  // lives until the process ends
  return *lists;
}

// Counts its own references instead of using ComObject, which serves a single interface; both
// interfaces here share one count.
class NetworkList final : public INetworkListManager, public IConnectionPointContainer {
 public:
  NetworkList() : point_(Ref<ConnectionPoint>::adopt(new ConnectionPoint(this))) {
    liveLists().push_back(this);
  }
  ~NetworkList() {
    auto& lists = liveLists();
    for (auto it = lists.begin(); it != lists.end(); ++it) {
      if (*it == this) {
        lists.erase(it);
        break;
      }
    }
  }
  void notify(std::uint32_t connectivity) { point_->notify(connectivity); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // The class has two IUnknown bases. COM tells objects apart by their IUnknown pointer, so that
    // request has to get the same base each time.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, IID_INetworkListManager)) {
      *object = static_cast<INetworkListManager*>(this);
    } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: the program calls the manager through its vtable.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetNetworks(NLM_ENUM_NETWORK, IEnumNetworks**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetNetwork(GUID, INetwork**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNetworkConnections(IEnumNetworkConnections**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetNetworkConnection(GUID, INetworkConnection**) override {
    return E_NOTIMPL;
  }
  // Tests two bits only: 0x40 & 0x440 is nonzero and gives true, while 0x20 & 0x440 is 0 and gives
  // false, although IsConnected gives true for any nonzero value.
  HRESULT STDMETHODCALLTYPE IsConnectedToInternet(VARIANT_BOOL* connected) override {
    traceCall("NetworkList.IsConnectedToInternet");
    if (!connected) return E_POINTER;
    *connected = (currentConnectivity & 0x440) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsConnected(VARIANT_BOOL* connected) override {
    traceCall("NetworkList.IsConnected");
    if (!connected) return E_POINTER;
    *connected = currentConnectivity ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY* connectivity) override {
    traceCall("NetworkList.GetConnectivity");
    if (!connectivity) return E_POINTER;
    *connectivity = static_cast<NLM_CONNECTIVITY>(currentConnectivity);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    Json line = callLine("NetworkList.FindConnectionPoint");
    const bool events = IsEqualIID(riid, IID_INetworkListManagerEvents);
    line["events"] = events ? 1 : 0;
    trace(line);
    if (!point) return E_POINTER;
    if (!events) {
      *point = nullptr;
      return CONNECT_E_NOCONNECTION;
    }
    // Done only when the point is really handed out; a refused interface id leaves the manager's
    // lifetime to its callers.
    point_->holdContainer();
    *point = point_.share();
    return S_OK;
  }

 private:
  LONG refs_ = 1;
  Ref<ConnectionPoint> point_;
};

class Factory final : public ComObject<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    traceCall("NetworkList.create");
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Starts with one reference, and a successful QueryInterface adds the caller's. The Release
    // below drops the first, so the caller holds the only one; if the interface was refused, it
    // deletes the manager.
    auto* list = new NetworkList;
    const HRESULT hr = list->QueryInterface(riid, object);
    list->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

void standInForNetworkList() {
  static bool registered = false;
  if (registered) return;
  // Set before the attempt, so a failed registration is traced but not tried again. COM must
  // already be initialised on the calling thread.
  registered = true;
  auto factory = Ref<Factory>::adopt(new Factory);
  DWORD cookie = 0;
  // Held by COM for the rest of the process.
  const HRESULT hr = CoRegisterClassObject(CLSID_NetworkListManager, factory.get(),
                                           CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  Json line = callLine("NetworkList.register");
  line["hr"] = hexHresult(hr);
  trace(line);
}

namespace {
// Stays 0 until a change brings the Internet up, which internetUpForMs takes as up from the start.
ULONGLONG internetSince = 0;  // GetTickCount64 when the Internet last came up
}  // namespace

void changeConnectivity(std::uint32_t connectivity) {
  // Only a step from no Internet to Internet restarts the clock; a change between two states that
  // both have it keeps the earlier time.
  if ((connectivity & kInternet) && !(currentConnectivity & kInternet))
    internetSince = GetTickCount64();
  // Stored before any sink is called, so a sink that queries the manager from inside its event
  // reads the new value.
  currentConnectivity = connectivity;
  // A copy, because a sink may create another manager, which would grow the vector during the
  // loop. That one is not notified in this round.
  const auto lists = liveLists();
  for (NetworkList* list : lists) {
    // Keeps the manager alive while its own sinks run, even if one of them releases it.
    list->AddRef();
    list->notify(connectivity);
    list->Release();
  }
}

std::uint32_t connectivityNow() { return currentConnectivity; }

ULONGLONG internetUpForMs() {
  // Needed because internetSince keeps its old value when the Internet goes away. Once it came up
  // at tick 5000, a call at tick 5300 gives 300.
  if (!(currentConnectivity & kInternet)) return 0;
  // Up from the start: as good as for ever.
  return internetSince ? GetTickCount64() - internetSince : ~0ull;
}

}  // namespace mirovela::fake
