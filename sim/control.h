// The control socket's command language: faults switched on and off while the
// bench runs, and a one-line look at its state. Every line is answered "OK",
// "ERR <why>", or for STATE the state line.
#pragma once

#include "sim/bench.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Closes the connections of a slot; what went wrong, or nothing.
using DropConnections = std::function<std::optional<std::string>(Slot)>;

std::string control_command(Bench& bench, std::string_view line, double time, const DropConnections& drop);

}  // namespace sim
