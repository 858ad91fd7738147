// An instrument on a serial line: a pseudo-terminal whose slave side the
// client opens as its port. The simulator keeps a slave descriptor of its own
// open, in raw mode, so that the line survives clients coming and going.
#include "sim/server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

std::optional<std::string> open_pty_slot(Server& server, Slot slot)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0)
        return std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    const std::string path = ptsname(master);
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return "cannot open " + path + ": " + std::strerror(errno);
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    server.ownFds.push_back(slave);

    Connection& line = add_connection(server, master, ConnectionKind::Text, slot);
    line.serialLine = true;
    line.termchar = server.options.slots[slot_index(slot)].termchar;
    server.resources[slot_index(slot)] = "ASRL" + path + "::INSTR";
    return std::nullopt;
}

}  // namespace sim
