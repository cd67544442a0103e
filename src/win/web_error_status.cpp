#include "win/web_error_status.h"

namespace mirovela {

bool isNetworkErrorStatus(int status) {
  switch (status) {
    case 6:   // SERVER_UNREACHABLE
    case 7:   // TIMEOUT
    case 9:   // CONNECTION_ABORTED
    case 10:  // CONNECTION_RESET
    case 11:  // DISCONNECTED
    case 12:  // CANNOT_CONNECT
    case 13:  // HOST_NAME_NOT_RESOLVED
      return true;
    default:
      return false;
  }
}

}  // namespace mirovela
