// Test bench for the instrument command sets: the simulated bench (benchsim)
// with its transcript and control socket, a loopback peer that gives exact
// replies, the panels of Tarvolen.uir, and the activity log read back.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/bench.h"

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// benchsim running on loopback, started with the given options.
class SimBench {
public:
    explicit SimBench(const std::vector<std::string>& options = {});
    ~SimBench();
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    const std::string& resource(const std::string& slotName) const { return resources_.at(slotName); }
    // Sends one control line; gives the answer ("OK" or "ERR ...").
    std::string control(const std::string& line) const;
    // The commands a slot received since the last call for that slot, once at
    // least `expected` of them have arrived (or a short time-out has passed).
    std::vector<std::string> commands(const std::string& slotName, size_t expected = 0);
    // Takes every command a connected SCPI slot has received so far, however
    // slow the simulator is to log them.
    void drain(const std::string& slotName, int slotIndex);
    // When (in the transcript's seconds) a slot first received a command; -1 if never.
    double time_of(const std::string& slotName, const std::string& command) const;
    // When a slot (any slot for an empty name) last received a command, and
    // when it first received one after `after`; -1 if never.
    double last_time(const std::string& slotName = "") const;
    double first_time_after(const std::string& slotName, double after) const;
    // Every line received so far, across the slots in the order benchsim took
    // them in, as "<SLOT> <command>".
    std::vector<std::string> sequence() const;
    // The same in the order the lines arrived: benchsim stamps each line when
    // it reached the kernel, so lines sent on several connections come in the
    // order they were sent, whichever connection benchsim read first.
    std::vector<std::string> arrival_order() const;

private:
    struct Entry {
        double time;
        std::string slot;
        std::string command;
    };
    std::vector<Entry> transcript() const;

    TempDir dir_;
    pid_t pid_ = -1;
    std::map<std::string, std::string> resources_;
    int controlPort_ = 0;
    std::map<std::string, size_t> seen_;
};

// A loopback instrument that answers each command with the responder's text,
// byte for byte (nothing when the responder gives no value).
class ReplyPeer {
public:
    using Responder = std::function<std::optional<std::string>(const std::string& command)>;
    explicit ReplyPeer(Responder responder);
    ~ReplyPeer();
    ReplyPeer(const ReplyPeer&) = delete;
    ReplyPeer& operator=(const ReplyPeer&) = delete;

    std::string resource() const;
    // Every command received so far, once at least `expected` have arrived
    // (or a short time-out has passed).
    std::vector<std::string> commands(size_t expected = 0) const;

private:
    void serve();
    void answer(int connection);

    Responder responder_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

// Starts the toolkit once, loads the eight panels into benchConfig, runs the
// clock fast, and sends the activity log to a file of its own.
void start_panels();
// The messages logged since the last call, without their time stamps.
std::vector<std::string> new_log_messages();

// Points a slot at a resource (a USB-style resource name) with a language.
void configure_slot(SlotKey key, const std::string& resource, int lang = 0);
// Closes every open session and marks every slot disconnected.
void disconnect_all();

// Reads a numeric display of a panel.
double display_value(PanelKey panel, std::string_view control);
int attribute_of(PanelKey panel, std::string_view control, int attribute);
