// The running simulator: the bench behind every transport, the connections
// it serves, the transcript, and the faults that act on the way out.
#pragma once

#include "sim/bench.h"
#include "sim/loop.h"
#include "sim/options.h"

#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

enum class ConnectionKind { Text, Vxi11, Portmap, Control };

// A device_read the core channel holds until a reply arrives or its time-out passes.
struct ParkedRead {
    uint32_t xid = 0;
    long link = 0;
    unsigned long requestSize = 0;
    long flags = 0;
    char termChar = 0;
    int generation = 0;  // tells the time-out of this read from later ones
};

struct Vxi11Link {
    std::string input;   // a message whose END has not come yet
    std::string output;  // reply bytes not read yet
};

struct Connection {
    int id = 0;
    int fd = -1;
    ConnectionKind kind = ConnectionKind::Text;
    Slot slot = Slot::Power;
    char termchar = '\n';
    bool serialLine = false;  // a pseudo-terminal: never closed while the bench runs
    std::string in;
    Clock::time_point arrived;  // when the bytes last read reached the kernel
    std::string out;
    std::map<long, Vxi11Link> links;
    std::optional<ParkedRead> parked;
    int readGeneration = 0;
};

struct Server {
    Options options;
    Bench bench;
    Loop loop;
    Clock::time_point start = Clock::now();
    std::FILE* transcript = nullptr;
    std::mt19937 garbageRng;
    std::map<int, Connection> connections;  // by id
    int nextConnection = 1;
    std::vector<int> ownFds;                // listeners and pseudo-terminal slaves, closed at exit
    std::array<std::string, 5> resources;   // by slot
    int controlPort = 0;
    int vxi11Port = 0;
    bool rpcbindRegistered = false;
};

constexpr std::size_t maxLineLength = 64 * 1024;

double seconds_since_start(const Server& server);
// Prints a line on stderr: what the simulator did about unusual input.
void report(const Server& server, Slot slot, const std::string& what);

Connection& add_connection(Server& server, int fd, ConnectionKind kind, Slot slot);
void close_connection(Server& server, int id);
void queue_write(Server& server, Connection& connection, std::string_view bytes);
// Hands one received line to its instrument: transcript, faults, command, and the reply
// on its way back after the slot's delay (to the link of a VXI-11 connection).
void deliver_line(Server& server, int connectionId, long link, std::string_view line);

// Accepts on a listening socket; every connection gets the kind and slot of its listener.
void watch_listener(Server& server, int fd, ConnectionKind kind, Slot slot);
// Sockets on a loopback address (port 0: ephemeral); -1 with errno set when the address is taken.
int listen_tcp(const std::string& address, int port);
int bind_udp(const std::string& address, int port);
int bound_port(int fd);

// Transports, each in its own file.
std::optional<std::string> open_socket_slot(Server& server, Slot slot);
std::optional<std::string> open_pty_slot(Server& server, Slot slot);
std::optional<std::string> open_vxi11_slots(Server& server);
void vxi11_reply_ready(Server& server, Connection& connection, long link);
void vxi11_received(Server& server, Connection& connection);
void portmap_received(Server& server, Connection& connection);
// A portmapper on port 111 of every address; Debian's rpcbind when it holds that port.
std::optional<std::string> open_portmappers(Server& server, const std::vector<std::string>& addresses);
std::optional<std::string> open_control(Server& server);
void shutdown_vxi11(Server& server);

}  // namespace sim
