// TCP helpers shared by the raw-socket and VXI-11 transports: every wait is
// bounded by a deadline, so an absent peer fails quickly.
#pragma once

#include <netinet/in.h>

#include <string>

#include "driver/transport.h"

// Resolves an IPv4 address or host name.
bool resolve_ipv4(const std::string& host, sockaddr_in& address, std::string& why);
// A connected, non-blocking TCP socket with Nagle's delay off, or -1 with the reason.
int connect_tcp(const sockaddr_in& address, Deadline deadline, std::string& why);
// Waits until fd is ready for `events` (POLLIN or POLLOUT); false on time-out.
bool wait_ready(int fd, short events, Deadline deadline);
// "127.0.0.1:111" for messages.
std::string address_text(const sockaddr_in& address);
