// ASRLn::INSTR and ASRL/dev/...::INSTR: a serial port through termios. The
// port runs raw (no echo, no line editing, no character translation), so the
// bytes are the instrument's own; the layer finds the end of each message.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/net.h"

namespace {

// Owns the open port's descriptor until serial_close. Every function below gets it back from the
// opaque link pointer through fd_of.
struct SerialLink {
    int fd;
};

int fd_of(void* link) { return static_cast<SerialLink*>(link)->fd; }

struct BaudCode {
    unsigned baud;
    speed_t code;
};

// Only these rates are accepted. serial_termios refuses any other rate, e.g. 14400, with a reason.
constexpr BaudCode BAUD_CODES[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool baud_code(unsigned baud, speed_t& code)
{
    for (const BaudCode& entry : BAUD_CODES)
        if (entry.baud == baud) {
            code = entry.code;
            return true;
        }
    return false;
}

bool unsupported(std::string& why, const char* reason)
{
    why = reason;
    return false;
}

// A pseudo-terminal always runs 8 bits without parity, and glibc reports that as a failure
// although the rest was applied. Such a port is taken as it is.
bool applied_but_size_and_parity(int fd, const termios& wanted)
{
    termios now;
    // This runs only right after tcsetattr failed, so errno is still tcsetattr's. Any error but
    // EINVAL, or a port whose settings cannot be read back, stays a failure.
    if (errno != EINVAL || tcgetattr(fd, &now) != 0) return false;
    // Speed, stop bits and both kinds of flow control must have taken effect; only character size
    // and parity may differ from what was asked.
    constexpr tcflag_t CONTROL = CBAUD | CSTOPB | CRTSCTS;
    constexpr tcflag_t INPUT = IXON | IXOFF | IXANY;
    return (now.c_cflag & CONTROL) == (wanted.c_cflag & CONTROL) && (now.c_iflag & INPUT) == (wanted.c_iflag & INPUT);
}

ViStatus serial_open(const ResourceName& name, Deadline, void** link, std::string& why)
{
    // O_NONBLOCK keeps reads and writes from blocking, so all waiting happens in wait_ready
    // against the deadline. O_NOCTTY keeps the port from becoming this process's controlling
    // terminal.
    int fd = open(name.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + name.path + ": " + strerror(errno);
        return VI_ERROR_RSRC_NFOUND;
    }
    termios t;
    // tcgetattr succeeds only on a terminal, so a regular file or other device named by the path
    // is refused before any link exists.
    if (tcgetattr(fd, &t) != 0) {
        why = name.path + " is not a serial port";
        close(fd);
        return VI_ERROR_RSRC_NFOUND;
    }
    *link = new SerialLink{fd};
    return VI_SUCCESS;
}

ViStatus serial_configure(void* link, const IoSettings& settings, std::string& why)
{
    termios t;
    // The port's current settings are read first, so the fields that serial_termios and cfmakeraw
    // leave alone keep the port's own values.
    if (tcgetattr(fd_of(link), &t) != 0) {
        why = std::string("cannot read the port settings: ") + strerror(errno);
        return VI_ERROR_IO;
    }
    // A refused setting returns before anything is written, so the port keeps its previous
    // settings.
    if (!serial_termios(settings, t, why)) return VI_ERROR_NSUP_ATTR_STATE;
    if (tcsetattr(fd_of(link), TCSANOW, &t) != 0 && !applied_but_size_and_parity(fd_of(link), t)) {
        why = std::string("the port refused its settings: ") + strerror(errno);
        return VI_ERROR_NSUP_ATTR_STATE;
    }
    return VI_SUCCESS;
}

ViStatus serial_write(void* link, const ViByte* data, size_t size, bool, Deadline deadline, size_t* written,
                      std::string& why)
{
    *written = 0;
    // Partial writes continue where they stopped: if 64 of 100 bytes go, the next write starts at
    // byte 64 with the other 36. A write that returns 0, EAGAIN or EINTR waits for room until the
    // deadline.
    while (*written < size) {
        ssize_t sent = write(fd_of(link), data + *written, size - *written);
        if (sent > 0) {
            *written += size_t(sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            why = std::string("cannot write to the port: ") + strerror(errno);
            return VI_ERROR_IO;
        } else if (!wait_ready(fd_of(link), POLLOUT, deadline)) {
            why = "the port took nothing within the time-out (flow control holding?)";
            return VI_ERROR_TMO;
        }
    }
    return VI_SUCCESS;
}

ViStatus serial_receive(void* link, ViByte* buffer, size_t capacity, Deadline deadline, size_t* received,
                        std::string& why)
{
    *received = 0;
    for (;;) {
        // A reply is seldom there the moment its query has gone: waiting
        // first saves a read that would find nothing.
        if (!wait_ready(fd_of(link), POLLIN, deadline)) {
            why = "no reply within the time-out";
            return VI_ERROR_TMO;
        }
        // One read's bytes are returned at once, possibly fewer than capacity.
        ssize_t got = read(fd_of(link), buffer, capacity);
        if (got > 0) {
            *received = size_t(got);
            return VI_SUCCESS;
        }
        // A read of 0 after poll reported the port readable is end of file, which a terminal gives
        // after a hang-up.
        if (got == 0) {
            why = "the port hung up";
            return VI_ERROR_IO;
        }
        // EAGAIN and EINTR go round again and wait against the same deadline.
        if (errno != EAGAIN && errno != EINTR) {
            why = std::string("cannot read from the port: ") + strerror(errno);
            return VI_ERROR_IO;
        }
    }
}

ViStatus serial_clear(void* link, Deadline, std::string&)
{
    // Discards received bytes not yet read and written bytes not yet sent. A failure of tcflush is
    // not reported.
    tcflush(fd_of(link), TCIOFLUSH);
    return VI_SUCCESS;
}

void serial_close(void* link)
{
    // The descriptor is closed before the link is freed, since fd_of reads it from the link.
    close(fd_of(link));
    delete static_cast<SerialLink*>(link);
}

}  // namespace

bool serial_termios(const IoSettings& s, termios& t, std::string& why)
{
    speed_t speed;
    // Baud rate and data bits are checked before t is touched, so those refusals leave t as it
    // was. The later refusals leave t partly changed, and serial_configure then does not apply it.
    if (!baud_code(s.baud, speed)) return unsupported(why, "baud rate not supported by the serial port");
    static constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    if (s.dataBits < 5 || s.dataBits > 8) return unsupported(why, "data bits must be 5 to 8");
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // CLOCAL makes the port ignore the modem-status lines, so it works without carrier detect, and
    // CREAD turns the receiver on. The bits cleared here are set again below from the settings.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS)) | CLOCAL | CREAD;
    // Data bits 5 to 8 index CS5 to CS8: 8 gives SIZES[3], which is CS8.
    t.c_cflag |= SIZES[s.dataBits - 5];
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    switch (s.parity) {
    case VI_ASRL_PAR_NONE: break;
    case VI_ASRL_PAR_ODD: t.c_cflag |= PARENB | PARODD; break;
    case VI_ASRL_PAR_EVEN: t.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is fixed: with PARODD it is always 1 (mark), without it always 0
    // (space).
    case VI_ASRL_PAR_MARK: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case VI_ASRL_PAR_SPACE: t.c_cflag |= PARENB | CMSPAR; break;
    default: return unsupported(why, "unknown parity");
    }
    switch (s.stopBits) {
    case VI_ASRL_STOP_ONE: break;
    case VI_ASRL_STOP_TWO: t.c_cflag |= CSTOPB; break;
    default: return unsupported(why, "stop bits must be one or two: Linux serial ports have no one and a half");
    }
    switch (s.flow) {
    case VI_ASRL_FLOW_NONE: break;
    // IXON pauses output when XOFF arrives, and IXOFF sends XOFF when input fills.
    case VI_ASRL_FLOW_XON_XOFF: t.c_iflag |= IXON | IXOFF; break;
    case VI_ASRL_FLOW_RTS_CTS: t.c_cflag |= CRTSCTS; break;
    default: return unsupported(why, "flow control must be none, XON/XOFF or RTS/CTS: Linux has no DTR/DSR flow control");
    }
    return true;
}

const Transport serialTransport = {serial_open, serial_configure, serial_write, serial_receive, nullptr,
                                   serial_clear, serial_close, LateReplyRemedy::WAIT_OUT, nullptr, fd_of};
