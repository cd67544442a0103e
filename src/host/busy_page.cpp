#include "host/busy_page.h"

namespace mirovela {

bool BusyPage::unresponsive(Clock::time_point now) {
  // A report after a silence longer than the browser's repeat (plus its
  // lateness) belongs to a new spell: the page answered in between.
  if (first_ && now - last_ > times_.reportInterval + times_.margin) responsive();
  if (!first_) first_ = now;
  last_ = now;
  if (asked_ || now - *first_ < times_.askAfter) return false;
  asked_ = true;
  return true;
}

void BusyPage::responsive() {
  first_.reset();
  asked_ = false;
}

void BusyPage::newDocument() { responsive(); }

bool BusyPage::busy(Clock::time_point now) const {
  return first_ && now - last_ <= times_.reportInterval + times_.margin;
}

BusyQuestion busyPageQuestion() {
  return {
      "La page ne répond plus.\n\n"
      "Vous pouvez attendre qu'elle réponde à nouveau, ou la recharger "
      "(ce que vous étiez en train de saisir peut être perdu).",
      "Attendre", "Recharger"};
}

BusyAnswer busyAnswerForButton(int button) {
  return button == 1 ? BusyAnswer::reload : BusyAnswer::wait;
}

}  // namespace mirovela
