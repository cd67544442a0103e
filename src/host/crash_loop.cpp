#include "host/crash_loop.h"

namespace mirovela {

bool CrashLoop::ended(Clock::time_point now) {
  ends_.push_back(now);
  // Only the ends of the last minute count; older ones were recovered from
  // long enough ago to say nothing about this one.
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  return static_cast<int>(ends_.size()) >= kEnds;
}

std::string browserStoppedNotice(std::string_view name) {
  std::string text =
      "Le navigateur intégré s'est arrêté plusieurs fois de suite.\n\n"
      "Relancez ";
  text.append(name);
  text.append(". Si le problème continue, redémarrez l'ordinateur.");
  return text;
}

}  // namespace mirovela
