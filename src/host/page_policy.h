// What the host lets a document do, by the document's address: call the
// bound native functions, and read the clipboard without the user being
// asked. Every other document may do neither.
//
// Both go only to trusted documents: the application's own, served over
// https. A page of the application served over plain http is refused like
// a foreign one, since anyone on the network path can write into it.
// (Which links stay inside the window is a different rule, the
// internal-address rule of base/address.h, under which http counts.)
//
// Portable: no platform headers here.
#pragma once

#include <string_view>

namespace mirovela {

// True when the address's scheme is https (in any letter case) and its
// host is homeDomain or a host under it, by the internal-address rule.
bool isTrustedDocument(std::string_view address, std::string_view homeDomain);

// The sender rule: whether the document at senderAddress may call the
// bound native functions.
bool mayCallNativeFunctions(std::string_view senderAddress, std::string_view homeDomain);

// The permission rule's one grant: whether the document at address may
// read the clipboard without a prompt.
bool mayReadClipboard(std::string_view address, std::string_view homeDomain);

}  // namespace mirovela
