/*
 * Asks the user to wait or reload by building a dialog template word by word in a vector and
 * running it modally over the owner window. The address of the caller's stillBusy check travels
 * through the dialog's creation parameter into its user data, where a 500 ms timer reads it back.
 * The dialog ends with a button id, and only the reload id becomes answer index 1. Every other
 * result, including a failed creation, becomes index 0.
 */
#include "win/busy_question_win.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/wide_win.h"

namespace mirovela {
namespace {

// Button ids: the answer's index in busyAnswerForButton's terms, offset so
// that neither is IDOK or IDCANCEL (Escape and the close box wait).
constexpr WORD kWaitId = 100;
constexpr WORD kReloadId = 101;
constexpr WORD kTextId = 102;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 500;

// A dialog template in memory (DLGTEMPLATE, then its items), WORD-aligned
// throughout and DWORD-aligned before each item, as the dialog manager
// requires.
class Template {
 public:
  void words(std::initializer_list<WORD> ws) {
    for (WORD w : ws) bytes_.push_back(w);
  }
  // Low word first, which is how a DWORD lies in memory on Windows.
  void dword(DWORD d) { words({LOWORD(d), HIWORD(d)}); }
  void text(const std::wstring& s) {
    for (wchar_t c : s) bytes_.push_back(static_cast<WORD>(c));
    bytes_.push_back(0);
  }
  void alignDword() {
    if (bytes_.size() % 2) bytes_.push_back(0);
  }
  // Appends one control. 0xFFFF announces that cls is a predefined class number rather than a
  // class name. Each call must be matched by the item count in the template's header.
  void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
            const std::wstring& title) {
    alignDword();
    dword(style | WS_CHILD | WS_VISIBLE);
    dword(0);  // extended style
    words({static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx), static_cast<WORD>(cy),
           id, 0xFFFF, cls});
    text(title);
    words({0});  // no creation data
  }
  // The pointer is good only until the next append, which may move the vector's storage.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  std::vector<WORD> bytes_;
};

struct Question {
  const std::function<bool()>* stillBusy;
};

INT_PTR CALLBACK questionProcedure(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  INT_PTR result = FALSE;
  guarded("busy page question", [&] {
    switch (msg) {
      case WM_INITDIALOG:
        // Stored before the timer starts, so that each poll finds the question. Messages that come
        // before this one see a null pointer.
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        SetTimer(dialog, kPollTimer, kPollMs, nullptr);
        result = TRUE;  // the default button gets the focus
        return;
      case WM_TIMER: {
        const auto* q = reinterpret_cast<const Question*>(GetWindowLongPtrW(dialog, DWLP_USER));
        if (wp == kPollTimer && q && !(*q->stillBusy)()) {
          KillTimer(dialog, kPollTimer);
          EndDialog(dialog, kWaitId);
        }
        result = TRUE;
        return;
      }
      case WM_COMMAND: {
        const WORD id = LOWORD(wp);
        if (id == kWaitId || id == kReloadId || id == IDOK || id == IDCANCEL) {
          KillTimer(dialog, kPollTimer);
          EndDialog(dialog, id == kReloadId ? kReloadId : kWaitId);
          result = TRUE;
        }
        return;
      }
      case WM_CLOSE:
        KillTimer(dialog, kPollTimer);
        EndDialog(dialog, kWaitId);
        result = TRUE;
        return;
      default:
        return;
    }
  });
  return result;
}

}  // namespace

BusyAnswer askAboutBusyPage(HWND owner, std::string_view caption,
                            const std::function<bool()>& stillBusy) {
  const BusyQuestion q = busyPageQuestion();
  // Dialog units: about 4 per character across, 8 per line down.
  constexpr short kWidth = 250, kTextHeight = 44, kButtonWidth = 60, kButtonHeight = 14;
  constexpr short kMargin = 8;
  constexpr short kHeight = kMargin + kTextHeight + kMargin + kButtonHeight + kMargin;
  Template t;
  t.dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.dword(0);  // extended style
  // Three items, then x, y, width and height. The height is 8 + 44 + 8 + 14 + 8 = 82 units.
  t.words({3, 0, 0, static_cast<WORD>(kWidth), static_cast<WORD>(kHeight)});
  t.words({0, 0});  // no menu, the default class
  t.text(widenBestEffort(caption));
  // Point size and typeface must follow the title because DS_SETFONT is set; without that flag
  // they would be read as the first item.
  t.words({9});  // point size
  t.text(L"MS Shell Dlg");
  constexpr WORD kButton = 0x0080, kStatic = 0x0082;
  t.item(SS_LEFT, kMargin, kMargin, kWidth - 2 * kMargin, kTextHeight, kTextId, kStatic,
         widenBestEffort(q.text));
  const short buttonsY = kMargin + kTextHeight + kMargin;
  // Placed from the right edge: this button starts at 250 - 2 * 68 = 114 and the next at 182,
  // leaving 8 units between them and 8 after.
  t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, kWidth - 2 * (kButtonWidth + kMargin), buttonsY,
         kButtonWidth, kButtonHeight, kWaitId, kButton, widenBestEffort(q.waitButton));
  t.item(BS_PUSHBUTTON | WS_TABSTOP, kWidth - (kButtonWidth + kMargin), buttonsY, kButtonWidth,
         kButtonHeight, kReloadId, kButton, widenBestEffort(q.reloadButton));

  // May live on the stack, since the modal call below returns only once the dialog is gone.
  Question question{&stillBusy};
  const INT_PTR pressed =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.get(), owner, &questionProcedure,
                              reinterpret_cast<LPARAM>(&question));
  return busyAnswerForButton(pressed == kReloadId ? 1 : 0);
}

}  // namespace mirovela
