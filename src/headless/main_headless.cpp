// The headless program's entry. Without arguments it runs the shell on
// the engine in memory and checks what the page got: the reply to each of
// its calls, through the bridge and the opener's checks, the echoes, the
// document scripts in their order. With "rows" it runs itself once for
// each row of the failure table, and once for a browser that keeps
// ending, and checks the log line, the notice and the exit status that
// the end primitive gives. Exits 0 when every check holds.
//
// POSIX: it starts itself through the shell and reads the child's status.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "headless/engine.h"
#include "host/browser_host.h"
#include "main/main.h"
#include "main/settings.h"
#include "main/system.h"

namespace {

using mirovela::HostFailure;
using mirovela::HostStep;
using mirovela::headless::record;

// Shared by all checks of this process; page and rows turn it into their exit status.
int failures = 0;

// A failed check does not stop the run, so one run reports every mismatch.
void expect(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::cerr << "headless: FAILED: " << what << "\n";
}

template <class T>
std::string joined(const std::vector<T>& items) {
  std::string out;
  for (const auto& item : items) out += "\n  " + std::string(item);
  return out;
}

// The checks can run only because the shell returns here after a run that works. They read what
// the engine recorded on the way.
int page() {
  mirovela::startUiThread();
  mirovela::main();
  const auto& r = record();
  // These follow the order the engine sends the calls in. The unreadable text between calls 3 and
  // 4 gets no reply, so five messages give four replies.
  const std::vector<std::string> replies = {
      R"(window._rpc.settle(1,"reject","refusing to open an address with the scheme ms-msdt:"))",
      R"(window._rpc.settle(2,"resolve",null))",
      R"(window._rpc.settle(3,"reject","no native function is bound to notBound"))",
      R"(window._rpc.settle(4,"reject","this page may not call native functions"))",
  };
  expect(r.evaluated == replies,
         "the replies, one per readable call, in order:" + joined(r.evaluated));
  // Call 4 asks for the same address from a foreign page, so a second entry here would mean that
  // the sender check let it through.
  expect(r.launched == std::vector<std::string>{"https://example.org/"},
         "only the allowed address reaches the system's handler:" + joined(r.launched));
  // Four texts from the page and one from the foreign document: refused and unreadable messages
  // are echoed too.
  expect(r.posted.size() == 5,
         "every string message is echoed: " + std::to_string(r.posted.size()));
  // The size is tested first, since the indexes after it need three entries.
  expect(r.documentScripts.size() == 3 && r.documentScripts[0] == mirovela::transportScript() &&
             r.documentScripts[1].find("\"openExternal\"") != std::string::npos &&
             r.documentScripts[2].find("homeDomain") != std::string::npos,
         "the transport, the opener's stub, then the routing script");
  expect(r.navigated == std::vector<std::string>{std::string(mirovela::startUrl)},
         "the start address is loaded once:" + joined(r.navigated));
  expect(r.closed, "the shell closes the window on its way out");
  expect(r.notices.empty(), "no notice on a run that works:" + joined(r.notices));
  if (failures == 0) std::cout << "headless: the page's calls were answered\n";
  return failures == 0 ? 0 : 1;
}

// Ends through the failure table: never returns where the end primitive
// works.
int failAt(int step) {
  // Set before the shell starts, because createPlatformWindow reads it. closedWhileWaiting carries
  // an empty error, which is why its row expects no log line.
  record().createFailure =
      HostFailure{static_cast<HostStep>(step),
                  static_cast<HostStep>(step) == HostStep::closedWhileWaiting
                      ? mirovela::Error()
                      : mirovela::Error::make("headless failure " + std::to_string(step)),
                  "the engine"};
  mirovela::startUiThread();
  mirovela::main();
  std::cerr << "headless: the process went on after the failure table's end\n";
  // No row expects 99, so a process that fails to end shows up as a wrong status in the parent.
  return 99;
}

int crashLoop() {
  record().script = mirovela::headless::Script::crashLoop;
  mirovela::startUiThread();
  mirovela::main();
  std::cerr << "headless: the process went on after giving up\n";
  return 99;
}

// A file that cannot be opened reads as empty text.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Child {
  int status = -1;
  std::string out, err;
};

// Every run writes to the same two files, which the shell empties first, so the output is read
// back before the next child starts. Runs must not overlap.
Child runSelf(const std::string& self, const std::string& args, const std::string& folder) {
  const std::string out = folder + "/child.out", err = folder + "/child.err";
  const std::string command = "'" + self + "' " + args + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  Child c;
  // system returns a wait status, not the exit status itself. A child that could not be started or
  // was ended by a signal gives -1, which matches no row.
  c.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  c.out = readFile(out);
  c.err = readFile(err);
  return c;
}

int rows(const std::string& self) {
  const std::string folder = mirovela::userDataFolder(mirovela::appName);
  // The shell's redirections create files but not folders, so the folder must exist before the
  // first child.
  if (mirovela::Error e = mirovela::createDirectories(folder)) {
    std::cerr << "headless: " << e.text() << "\n";
    return 1;
  }
  // The checks search for these texts within the child's output, so a notice may go on after them.
  const std::string startFailed = "notice: Mirovela: Mirovela cannot start (headless): the engine";
  const std::string stopped =
      "notice: Mirovela: Le navigateur intégré s'est arrêté plusieurs fois de suite.";
  const std::string inUse = "notice: Mirovela: Le profil de Mirovela est déjà utilisé";
  // A null notice means that the child must print nothing at all to stdout.
  struct Row {
    HostStep step;
    bool logged;
    const std::string* notice;
    int status;
  };
  // Expected results of the failure table, one row per step. A change to what a step logs, shows
  // or exits with must be made here too. The first three steps show a notice and still exit with
  // 0.
  const Row table[] = {
      {HostStep::window, true, &startFailed, 0},
      {HostStep::engineMissing, true, &startFailed, 0},
      {HostStep::engineStart, true, &startFailed, 0},
      {HostStep::engineReady, true, nullptr, 1},
      {HostStep::settings, true, nullptr, 1},
      {HostStep::script, true, nullptr, 1},
      {HostStep::display, true, nullptr, 1},
      {HostStep::transport, true, nullptr, 1},
      {HostStep::profileInUse, true, &inUse, 1},
      {HostStep::closedWhileWaiting, false, nullptr, 0},
      {HostStep::browserStopped, true, &stopped, 1},
  };
  for (const Row& row : table) {
    const int step = static_cast<int>(row.step);
    const Child c = runSelf(self, "fail " + std::to_string(step), folder);
    const std::string name = "row " + std::to_string(step);
    expect(c.status == row.status, name + ": status " + std::to_string(c.status));
    // The newline keeps steps apart: "headless failure 1" would also be found in the line for step
    // 10.
    const std::string line = "headless failure " + std::to_string(step) + "\n";
    // Compared both ways: a row that should not log fails when the line is there.
    expect((c.err.find(line) != std::string::npos) == row.logged, name + ": log " + c.err);
    expect(row.notice ? c.out.find(*row.notice) != std::string::npos : c.out.empty(),
           name + ": notice " + c.out);
  }
  // The browserStopped row above is handed its failure ready-made; this run reaches the same end
  // through the core's own count of browser endings.
  const Child c = runSelf(self, "crash", folder);
  expect(c.status == 1, "the crash loop: status " + std::to_string(c.status));
  expect(
      c.err.find("the browser ended three times within a minute: giving up\n") != std::string::npos,
      "the crash loop: log " + c.err);
  expect(c.out.find(stopped) != std::string::npos, "the crash loop: notice " + c.out);
  if (failures == 0) std::cout << "headless: every row ends the process as its table says\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode.empty()) return page();
  // argv[0] goes into the child's command line, so it must be a name the shell can start.
  if (mode == "rows") return rows(argv[0]);
  // atoi turns text that is not a number into step 0. Without a step, "fail" falls through to the
  // usage line and status 2.
  if (mode == "fail" && argc > 2) return failAt(std::atoi(argv[2]));
  if (mode == "crash") return crashLoop();
  std::cerr << "usage: mirovela_headless [rows | fail STEP | crash]\n";
  return 2;
}
