// What the host lets a document do, by the document's address: call the
// bound native functions, and read the clipboard without the user being
// asked. Every other document may do neither.
//
// Portable: no platform headers here.
#pragma once

#include <string_view>

namespace mirovela {

// The sender rule: whether the document at senderAddress may call the
// bound native functions.
bool mayCallNativeFunctions(std::string_view senderAddress, std::string_view homeDomain);

// The permission rule's one grant: whether the document at address may
// read the clipboard without a prompt.
bool mayReadClipboard(std::string_view address, std::string_view homeDomain);

}  // namespace mirovela
