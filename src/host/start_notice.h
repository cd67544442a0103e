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

}  // namespace mirovela
