// The five instrument slots of the simulated bench, in the bench's own order.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sim {

enum class Slot { Power, Load, Afg, Afg2, Pm };

constexpr std::array<Slot, 5> allSlots{Slot::Power, Slot::Load, Slot::Afg, Slot::Afg2, Slot::Pm};

constexpr std::size_t slot_index(Slot slot) { return static_cast<std::size_t>(slot); }

std::string_view slot_name(Slot slot);
std::optional<Slot> slot_from_name(std::string_view name);

}  // namespace sim
