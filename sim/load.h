// The electronic load on the converter output, in one of two command sets:
// dialect 0 speaks SCPI (VOLT, CURR, INP) and answers "*IDN?"; dialect 1 is the
// older set (VSET, ISET, LOAD, PSET, CCRANGE, CV, CCR) identified with "ID?".
#pragma once

#include "sim/slots.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct Bench;

struct Load {
    int dialect = 0;
    double volt = 0;  // in constant-current mode, the output voltage the load lets through at most
    double curr = 0;
    bool input = false;
    double powerLimit = 0;  // W, 0 for none (dialect 1 only)
    bool lowCurrentRange = false;
    bool constantVoltage = false;
    bool constantCurrent = true;
};

Load reset_load(int dialect);
double load_current_range(const Load& load);  // A, the most the present range allows
std::optional<std::string> load_command(Bench& bench, Slot slot, std::string_view line);

}  // namespace sim
