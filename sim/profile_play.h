// An instrument played from a command-set profile file (docs/profiles.md):
// benchsim reads the profile's commands itself and takes each line the
// instrument receives for the command it matches, so a profile is tried end
// to end on the same bench model as the built-in instruments.
#pragma once

#include "sim/slots.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sim {

struct Bench;

// One command of the profile: its fixed text between the places of its values.
struct PlayedCommand {
    std::string key;                 // the profile's key: "set-voltage", "channel-setup", ...
    std::vector<std::string> texts;  // literal pieces; one value stands between two
    std::vector<std::string> values; // the values' names, in order
};

struct PlayedProfile {
    std::string role;  // supply, load, generator, meter
    std::string manufacturer;
    std::string model;
    std::vector<PlayedCommand> commands;
    std::vector<std::string> valueOrder;  // meter
    std::vector<std::string> confirmReply;  // "confirm-reply" split at its {value}s; empty: values and ';'
    std::string path;
};

// Reads a profile file for playing; the reason when it cannot be played.
std::variant<std::shared_ptr<const PlayedProfile>, std::string> read_played_profile(const std::string& path);

// What the instrument answers the identification with.
std::string played_identity(const PlayedProfile& profile);

// Runs one line on a slot played from its profile; its answer, if any.
std::optional<std::string> played_command(Bench& bench, Slot slot, const PlayedProfile& profile,
                                          std::string_view line);

}  // namespace sim
