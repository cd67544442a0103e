// A stand-in for the system's Network List Manager inside the program's
// process, for tests that play a change of connectivity.
//
// Wine's own manager reports one fixed state and never calls its sinks,
// so a test could not make the network come back. When the test asks for
// it (MIROVELA_FAKE_NETWORK), the runtime registers this class object for
// CLSID_NetworkListManager with CoRegisterClassObject on the UI thread at
// environment creation: the program's own CoCreateInstance, connection
// point lookup, Advise and event sink are then the real ones, and only the
// object behind them is ours.
//
// Windows only. UI thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace mirovela::fake {

// Registers the class object once per process; later calls do nothing.
void standInForNetworkList();

// Sets the connectivity (NLM_CONNECTIVITY bits) that the manager reports
// and calls ConnectivityChanged on every sink advised so far.
void changeConnectivity(std::uint32_t connectivity);

// NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET.
inline constexpr std::uint32_t kInternet = 0x440;

// The connectivity reported now, and how long the Internet has been
// reported up (0 while it is not; the maximum when it has been all along).
std::uint32_t connectivityNow();
ULONGLONG internetUpForMs();

}  // namespace mirovela::fake
