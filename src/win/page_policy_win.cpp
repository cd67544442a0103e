#include "win/page_policy_win.h"

#include "base/owners_win.h"
#include "base/wide_win.h"
#include "win/hresult_win.h"

namespace mirovela {

void answerPermissionRequest(ICoreWebView2PermissionRequestedEventArgs* args,
                             const std::function<bool(std::string_view)>& mayReadClipboard) {
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  CoTaskText uri;
  COREWEBVIEW2_PERMISSION_STATE answer = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  if (!check(args->get_PermissionKind(&kind), "get_PermissionKind: ") &&
      !check(args->get_Uri(uri.put()), "get_Uri: ") &&
      kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ && mayReadClipboard(narrow(uri.get()))) {
    answer = COREWEBVIEW2_PERMISSION_STATE_ALLOW;
  }
  // Nothing to do if the browser will not take the answer: it then
  // applies its own handling, as for DEFAULT.
  ignore(check(args->put_State(answer), "put_State: "));
}

}  // namespace mirovela
