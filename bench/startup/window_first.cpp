// Only in the measuring build of the program (mirovela_window_first): the
// browser's environment is asked for once the window shows, the order the
// program had before it asked first. Against it, the start-up figures tell
// what asking first costs the window. Set before the program's entry runs.
#include "win/browser_host_win.h"

namespace {

const bool orderSet = [] {
  mirovela::startOrder() = mirovela::StartOrder::windowFirst;
  return true;
}();

}  // namespace
