#include "win/network_watch_win.h"

#include <windows.h>
// After windows.h; defines the manager's ids in this file.
#include <initguid.h>
#include <netlistmgr.h>
#include <ocidl.h>

#include <utility>

#include "base/guarded.h"
#include "base/owners_win.h"
#include "win/com_handler_win.h"
#include "win/hresult_win.h"

namespace mirovela {
namespace {

class Sink final : public ComObject<INetworkListManagerEvents, IID_INetworkListManagerEvents> {
 public:
  explicit Sink(std::function<void(bool)> changed) : changed_(std::move(changed)) {}

  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    // A C++ exception must not cross the COM call back into the manager.
    guarded("network change",
            [&] { changed_(isNetworkAvailable(static_cast<unsigned long>(connectivity))); });
    return S_OK;
  }

 private:
  std::function<void(bool)> changed_;
};

}  // namespace

bool isNetworkAvailable(unsigned long connectivity) {
  constexpr unsigned long reachable =
      NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET;
  return (connectivity & reachable) != 0;
}

struct NetworkWatch::Impl {
  ComPtr<INetworkListManager> manager;
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
};

Expected<std::unique_ptr<NetworkWatch>> NetworkWatch::start(std::function<void(bool)> changed) {
  ComPtr<INetworkListManager> manager;
  const HRESULT made =
      CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                       reinterpret_cast<void**>(manager.put()));
  if (Error e = check(made, manager.get(), "CoCreateInstance(NetworkListManager): ")) return e;
  ComPtr<IConnectionPointContainer> container;
  const HRESULT asked = manager->QueryInterface(IID_IConnectionPointContainer,
                                                reinterpret_cast<void**>(container.put()));
  if (Error e = check(asked, container.get(), "QueryInterface(IConnectionPointContainer): "))
    return e;
  auto impl = std::make_unique<Impl>();
  const HRESULT found =
      container->FindConnectionPoint(IID_INetworkListManagerEvents, impl->point.put());
  if (Error e = check(found, impl->point.get(), "FindConnectionPoint: ")) return e;
  ComPtr<INetworkListManagerEvents> sink;
  *sink.put() = new Sink(std::move(changed));
  if (Error e = check(impl->point->Advise(sink.get(), &impl->cookie), "Advise: ")) return e;
  impl->manager = std::move(manager);
  return std::unique_ptr<NetworkWatch>(new NetworkWatch(std::move(impl)));
}

bool NetworkWatch::available() const {
  NLM_CONNECTIVITY connectivity = NLM_CONNECTIVITY_DISCONNECTED;
  if (check(impl_->manager->GetConnectivity(&connectivity), "GetConnectivity: ")) return true;
  return isNetworkAvailable(static_cast<unsigned long>(connectivity));
}

NetworkWatch::NetworkWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NetworkWatch::~NetworkWatch() {
  if (impl_ && impl_->point) ignore(check(impl_->point->Unadvise(impl_->cookie), "Unadvise: "));
}

}  // namespace mirovela
