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
  // each change the system reports, inside the manager's call: it only
  // notes the report and hands the work to the message loop. An error
  // when the system's manager cannot be reached.
  static Expected<std::unique_ptr<NetworkWatch>> start(std::function<void(bool available)> changed);

  // Whether the network is available now, as the manager says (taken to be
  // when it cannot say).
  bool available() const;

  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  struct Impl;

 private:
  explicit NetworkWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Connectivity bits (NLM_CONNECTIVITY) that let the application load: the
// Internet, over IPv4 or IPv6. A subnet or a local network alone does not
// reach it, nor does "connected, no traffic" (the NOTRAFFIC bits), which
// the manager reports while a link is up and nothing goes through it.
bool isNetworkAvailable(unsigned long connectivity);

}  // namespace mirovela
