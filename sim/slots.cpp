/*
 * Maps each slot to its fixed upper-case name by enum position, and names back by linear search.
 */
#include "sim/slots.h"

namespace sim {

namespace {
constexpr std::array<std::string_view, 5> slotNames{"POWER", "LOAD", "AFG", "AFG_2", "PM"};
}

std::string_view slot_name(Slot slot) { return slotNames[slot_index(slot)]; }

// Exact, case-sensitive match: "pm" finds nothing.
std::optional<Slot> slot_from_name(std::string_view name)
{
    for (Slot slot : allSlots)
        if (slot_name(slot) == name)
            return slot;
    return std::nullopt;
}

}  // namespace sim
