// The box shown when the embedded browser cannot start for a reason that
// no platform's own notice names: it says so and gives the code. Each
// platform picks between its own notices (a component or a program
// of the engine that is missing) and this one, so that a box never sends
// the user to install what is already there.
//
// Portable: no platform headers here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirovela {

std::string browserNotStartedNotice(std::string_view name, std::optional<std::uint32_t> code);
// The same, for a failure that has no code but a text (the reason the
// carried loader could not be used): the box gives the text instead.
std::string browserNotStartedNotice(std::string_view name, std::optional<std::uint32_t> code,
                                    std::string_view detail);

// The box shown when the browser profile is held by a browser of another
// runtime version: a window of the program left open across an update of
// the runtime. Closing it is what helps, not installing anything.
std::string profileInUseNotice(std::string_view name);

}  // namespace mirovela
