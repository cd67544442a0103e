/*
 * Turns an HRESULT into an absent error or one whose text is the caller's prefix followed by the
 * value in hex.
 */
#include "win/hresult_win.h"

#include <cstdint>

#include "base/log.h"

namespace mirovela {
namespace {

Error hresultError(HRESULT hr, std::string_view what) {
  return Error::make(std::string(what) + hresultText(hr));
}

}  // namespace

std::string hresultText(HRESULT hr) { return hex32(static_cast<std::uint32_t>(hr)); }

Error check(HRESULT hr, std::string_view what) {
  return failed(hr) ? hresultError(hr, what) : Error();
}

Error check(HRESULT hr, const void* handedOver, std::string_view what) {
  // S_OK with a null object becomes 80004003; a real failure keeps its own code.
  if (!failed(hr) && !handedOver) hr = E_POINTER;
  return check(hr, what);
}

Error checkOk(HRESULT hr, std::string_view what) {
  return hr == S_OK ? Error() : hresultError(hr, what);
}

}  // namespace mirovela
