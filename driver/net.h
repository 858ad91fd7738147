// TCP helpers shared by the raw-socket and VXI-11 transports: every wait is
// bounded by a deadline, so an absent peer fails quickly.
#pragma once

#include <netinet/in.h>

#include <string>

#include "driver/transport.h"
#include "driver/visa.h"

// How a host name becomes an IPv4 address: the system's resolver unless a
// test puts a stub in its place. It may block as long as it likes.
using HostLookup = bool (*)(const std::string& host, in_addr& found, std::string& why);
// Puts a lookup in place of the system's; null puts the system's back.
void set_host_lookup(HostLookup lookup);

// Resolves an IPv4 address written as numbers at once, with no lookup; a host
// name by the lookup, given up at the deadline (a slow or dead name server
// fails the open like an absent instrument instead of freezing it).
bool resolve_ipv4(const std::string& host, sockaddr_in& address, std::string& why, Deadline deadline);
// A connected, non-blocking TCP socket with Nagle's delay off, or -1 with the reason.
int connect_tcp(const sockaddr_in& address, Deadline deadline, std::string& why);
// Waits until fd is ready for `events` (POLLIN or POLLOUT), running the wait
// hook between slices (driver/wait.h); false on time-out.
bool wait_ready(int fd, short events, Deadline deadline);
// "127.0.0.1:111" for messages.
std::string address_text(const sockaddr_in& address);
