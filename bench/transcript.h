// benchsim's transcript as the benchmarks read it: one line per command the
// simulated bench received, with its time, slot and text.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct Received {
    double time;  // benchsim's seconds
    std::string slot;
    std::string command;
};

// The whole lines written to the transcript since `offset` (in bytes), which moves past them.
std::vector<Received> new_lines(const std::filesystem::path& file, std::streamoff& offset);
