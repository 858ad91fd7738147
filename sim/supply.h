// The DC supply feeding the converter input: SCPI settings of voltage,
// current limit and output, both identification queries.
#pragma once

#include "sim/slots.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct Bench;

struct Supply {
    double volt = 0;
    double curr = 0;  // current limit
    bool output = false;
};

std::optional<std::string> supply_command(Bench& bench, Slot slot, std::string_view line);

}  // namespace sim
