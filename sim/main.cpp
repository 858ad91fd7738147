// benchsim: a simulated bench that plays every instrument on a converter model.
// It prints one "<SLOT> <resource>" line per instrument, "CONTROL <port>" with
// --control, then "READY", and serves until SIGINT or SIGTERM.
#include "sim/server.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace sim;

namespace {

// Opens each present slot's transport in allSlots order and returns the first error, prefixed with
// the slot name. VXI-11 slots are skipped here and opened together afterwards. The control
// listener opens last and only with --control.
std::optional<std::string> open_transports(Server& server)
{
    for (Slot slot : allSlots) {
        if (!server.bench.slots[slot_index(slot)].present)
            continue;
        std::optional<std::string> error;
        switch (server.options.slots[slot_index(slot)].transport) {
        case Transport::Socket: error = open_socket_slot(server, slot); break;
        case Transport::Pty: error = open_pty_slot(server, slot); break;
        case Transport::Vxi11: break;
        }
        if (error)
            return std::string(slot_name(slot)) + ": " + *error;
    }
    if (auto error = open_vxi11_slots(server))
        return error;
    if (server.options.control)
        return open_control(server);
    return std::nullopt;
}

// SIGINT and SIGTERM end the loop from inside it.
int watch_stop_signals(Server& server)
{
    // The signals are blocked first so they reach the signalfd instead of ending the process with
    // their default action.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int fd = signalfd(-1, &signals, SFD_CLOEXEC);
    // Clearing running ends loop_run after the current pass; the remaining ready callbacks of that
    // pass are skipped.
    loop_watch(server.loop, fd, POLLIN, [&server](short) { server.loop.running = false; });
    return fd;
}

void announce(const Server& server)
{
    // Lines follow allSlots order and list only present slots, each with the resource its
    // transport recorded.
    for (Slot slot : allSlots)
        if (server.bench.slots[slot_index(slot)].present)
            std::printf("%.*s %s\n", static_cast<int>(slot_name(slot).size()), slot_name(slot).data(),
                        server.resources[slot_index(slot)].c_str());
    if (server.options.control)
        std::printf("CONTROL %d\n", server.controlPort);
    std::printf("READY\n");
    // Flushed so a parent reading stdout through a pipe sees READY at once.
    std::fflush(stdout);
}

void close_everything(Server& server)
{
    // The while loop relies on close_connection removing the entry from the map; otherwise it
    // would never end.
    shutdown_vxi11(server);
    while (!server.connections.empty())
        close_connection(server, server.connections.begin()->first);
    for (int fd : server.ownFds)
        close(fd);
    if (server.transcript)
        std::fclose(server.transcript);
}

}  // namespace

int main(int argc, char** argv)
{
    // A bad command line prints the error and the usage text to stderr and exits with 2.
    auto parsed = parse_command_line(argc, argv);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "benchsim: %s\n%s", error->c_str(), usageText.data());
        return 2;
    }
    Server server;
    server.options = std::get<Options>(std::move(parsed));
    if (server.options.help) {
        std::fputs(usageText.data(), stdout);
        return 0;
    }
    // Ignored so writing to a peer that hung up fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    server.bench = make_bench(server.options.setup);
    // Seeded from the setup's seed so a run with the same setup repeats.
    server.garbageRng.seed(server.options.setup.seed);
    if (!server.options.transcriptPath.empty()) {
        server.transcript = std::fopen(server.options.transcriptPath.c_str(), "w");
        if (!server.transcript) {
            std::perror(server.options.transcriptPath.c_str());
            return 1;
        }
    }
    // Installed before any transport opens, so a signal during startup is already held for the
    // loop.
    const int signals = watch_stop_signals(server);
    if (auto error = open_transports(server)) {
        std::fprintf(stderr, "benchsim: %s\n", error->c_str());
        // Closes whatever opened before the failure, then exits with 1.
        close_everything(server);
        return 1;
    }
    announce(server);
    loop_run(server.loop);
    close_everything(server);
    // The signal descriptor is not in ownFds, so it is closed here.
    close(signals);
    return 0;
}
