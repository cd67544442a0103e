// What the program does when std::terminate is called (an exception that
// nothing caught, a noexcept function that threw): one fixed line on
// standard error, then abort.
//
// libstdc++'s default handler, __gnu_cxx::__verbose_terminate_handler,
// names the exception's type and so links the whole C++ demangler (some
// 37 KB) into a program that has no other use for it: nothing is ever meant
// to reach std::terminate here, as every window procedure, callback and
// bound function catches what it calls. The library installs that handler
// by its name (as the default, and for std::set_terminate(nullptr)), so the
// program defines the name itself, and the library's definition, with the
// demangler behind it, stays out of the link.
#include <windows.h>

#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  static constexpr char kLine[] = "mirovela: terminated (uncaught exception)\n";
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err && err != INVALID_HANDLE_VALUE)
    WriteFile(err, kLine, sizeof kLine - 1, &written, nullptr);
  std::abort();
}

}  // namespace __gnu_cxx
