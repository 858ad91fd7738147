// The line between the program and its watchdog: a small process of its own
// that switches the bench off when the program dies where no handler runs
// (SIGKILL, the out-of-memory killer) or stops answering (a hang, SIGSTOP).
//
// The program starts it once its instruments are set up and hands it, for
// each slot of the stop sequence, the recorded stop sequence
// (driver/emergency.h), the connection's descriptor on a byte stream (raw
// socket, serial) and the resource lock's descriptor; it sends them again
// whenever a recording ends or a connection is a new one. Over a
// SOCK_SEQPACKET socket pair, one message per packet, descriptors attached
// by SCM_RIGHTS:
//   "SLOT <order> <name> <terminator> <has stream fd> <has lock fd> <n> <size 1> ... <size n> <resource>\n"
//   then the n messages' bytes as the wire carries them; the descriptors in
//   that order. It replaces the slot of that order (0 supply, 1 and 2 the
//   generators, 3 the load: the order they are switched off in).
//   "BEAT"   the program's user-interface thread is alive; the watchdog
//            answers each with "ACK", and the program sends none while
//            four are unanswered (a stopped watchdog never has more
//            waiting: the pair keeps room for the other words)
//   "ARM"    the bench may be on from now: a missing heartbeat counts
//   "DISARM" the stop sequence has run: a missing heartbeat no longer counts
//   "QUIT"   the program ends cleanly: the watchdog ends and does nothing
// The stream's end without "QUIT" is the program's death. No Qt.
#pragma once

#include <string>
#include <vector>

#include "driver/visatype.h"

// Program side. Every call is a no-op while no watchdog runs.

// How long Start waits for the watchdog to answer every BEAT sent (one
// started a moment ago may still be starting).
constexpr unsigned WATCHDOG_START_WAIT_MS = 5000;

// Starts the executable with the arguments, its end of the pair on
// descriptor 3, in a session of its own: the terminal's signals are the
// program's to handle, and the program's death never takes it along (a
// process group orphaned with a stopped member gets SIGHUP). False with the
// reason.
bool watchdog_start(const std::string& executable, const std::vector<std::string>& arguments, std::string& why);
// Hands over the slot's recorded stop sequence and connection, and keeps the
// watchdog's copy current from now on.
void watchdog_watch(int order, const char* name, ViSession instrumentSession);
// The heartbeat. False once the watchdog is gone (it died, or was never
// started): the program goes on without it.
bool watchdog_beat();
// How long the oldest BEAT not answered yet has waited, in milliseconds: 0
// when every one was answered, -1 when no watchdog runs.
long watchdog_unanswered_ms();
// From now on a campaign needs a watchdog that answers (the program asks for
// one; a program that runs without one on purpose does not).
void watchdog_require();
// Whether a campaign may start: no watchdog is required, or the watchdog
// has answered every BEAT within `withinMs` (the wait runs the driver's wait
// hook, so that a stop reaches it). False with the reason.
bool watchdog_lets_start(unsigned withinMs, std::string& why);
void watchdog_arm();
void watchdog_disarm();
// The clean end: the watchdog ends without acting.
void watchdog_quit();
// The watchdog's process id, -1 when none runs.
int watchdog_pid();

// Watchdog side.

// The descriptor the watchdog finds its end of the pair on.
constexpr int WATCHDOG_LINK_FD = 3;

// One slot as the program handed it over.
struct WatchedSlot {
    int order = 0;
    std::string name;       // "POWER"
    std::string resource;   // the I/O resource name, for a link of the watchdog's own
    int terminator = -1;    // what ends a message on a byte stream, -1 for none
    int streamFd = -1;      // the program's connection, -1 when it has none
    int lockFd = -1;        // the resource lock, -1 when none
    std::string bytes;      // the stop sequence as the wire carries it
    std::vector<size_t> messageSizes;
};

enum class WatchdogMessage { SLOT, BEAT, ARM, DISARM, QUIT, END, BAD };

// Reads one message; SLOT fills `slot` (descriptors then owned by the caller).
// END when the program's end is closed (it died, or quit without saying so).
WatchdogMessage watchdog_receive(int fd, WatchedSlot& slot);
// Answers a BEAT; never blocks (a stopped program's full end drops it).
void watchdog_acknowledge(int fd);
