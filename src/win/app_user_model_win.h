// The application's identity to the taskbar and the Start menu.
#pragma once

namespace mirovela {

// The AppUserModelID of the program, the one its Start-menu shortcut
// carries (packaging/build-msi.sh).
inline constexpr wchar_t kAppUserModelId[] = L"Mirovela.Mirovela";

// Gives the process that AppUserModelID, before it shows any window, so
// that its windows and a pin made from them belong to the application
// wherever the program is installed. Best effort: a failure changes only
// how the taskbar groups the window.
void setAppUserModelId() noexcept;

}  // namespace mirovela
