// benchsim's command line and bench file. The command line sets every
// instrument; a bench file's [SLOT] sections then set single instruments and
// win over it, its [MODEL] section sets the converter and the readings, its
// [BENCH] section what the command line sets for the whole simulator.
#pragma once

#include "sim/bench.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sim {

enum class Transport { Socket, Vxi11, Pty };

struct SlotOptions {
    Transport transport = Transport::Socket;
    char termchar = '\n';  // ends lines both ways on a serial line
    std::string identity;  // empty: the default for the slot
};

struct Options {
    BenchSetup setup;  // identities are filled in last, from the fields below
    std::array<SlotOptions, 5> slots;
    std::string loadMaker;
    std::string meterModel = "760401";
    std::string transcriptPath;
    bool control = false;
    std::string vxi11Base = "127.0.0.2";
    bool help = false;
};

extern const std::string_view usageText;

// The options, or what is wrong with them.
std::variant<Options, std::string> parse_command_line(int argc, const char* const* argv);
// Applies a bench file's text; what is wrong with it, line number first, or nothing.
std::optional<std::string> apply_bench_file(Options& options, std::string_view text);

}  // namespace sim
