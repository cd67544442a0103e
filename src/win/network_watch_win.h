// The system's word on the network, from the Network List Manager: its
// connectivity events through its connection point.
//
// Windows only. UI thread: the manager calls the sink on the thread that
// advised it, from its message loop.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"

namespace mirovela {

class NetworkWatch {
 public:
  // Starts listening. changed gets whether the network is available at
  // each change the system reports. An error when the system's manager
  // cannot be reached.
  static Expected<std::unique_ptr<NetworkWatch>> start(std::function<void(bool available)> changed);

  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  struct Impl;

 private:
  explicit NetworkWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Connectivity bits (NLM_CONNECTIVITY) that let a page load: a subnet, a
// local network or the Internet, over IPv4 or IPv6.
bool isNetworkAvailable(unsigned long connectivity);

}  // namespace mirovela
