// GPIBb::address[::secondary]::INSTR: linux-gpib, loaded at run time so the
// program runs without it. The bus marks the last byte of a message with EOI.
#include <dlfcn.h>

#include <iterator>
#include <mutex>
#include <type_traits>

#include "driver/transport.h"

namespace {

// The ibsta bits the code tests: failure, time-out, and end of message.
constexpr int GPIB_ERR = 0x8000;
constexpr int GPIB_TIMO = 0x4000;
constexpr int GPIB_END = 0x2000;

// The linux-gpib calls the transport makes.
struct GpibLibrary {
    int (*ibdev)(int board, int pad, int sad, int timeout, int sendEoi, int eos);
    int (*ibwrt)(int ud, const void* data, long count);
    int (*ibrd)(int ud, void* buffer, long count);
    int (*ibtmo)(int ud, int timeout);
    int (*ibclr)(int ud);
    int (*ibonl)(int ud, int online);
    long (*ThreadIbcntl)();
};

// Binds linux-gpib once per process. If the shared object or any one symbol is missing, the result
// is null, and it stays null for the rest of the run because call_once does not run the binding
// again.
const GpibLibrary* gpib_library()
{
    static GpibLibrary library;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = dlopen("libgpib.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto bind = [handle](auto& function, const char* symbol) {
            // Each pointer is cast to its own type, so one lambda serves every signature.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, symbol));
            return function != nullptr;
        };
        loaded = bind(library.ibdev, "ibdev") && bind(library.ibwrt, "ibwrt") && bind(library.ibrd, "ibrd") &&
                 bind(library.ibtmo, "ibtmo") && bind(library.ibclr, "ibclr") && bind(library.ibonl, "ibonl") &&
                 bind(library.ThreadIbcntl, "ThreadIbcntl");
    });
    return loaded ? &library : nullptr;
}

// linux-gpib time-out codes: TNONE, T10us ... T1000s.
constexpr unsigned TIMEOUT_LIMITS_US[] = {0,       10,       30,       100,       300,       1000,
                                          3000,    10000,    30000,    100000,    300000,    1000000,
                                          3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};

// The shortest bus time-out that is not shorter than ours.
int timeout_code(unsigned milliseconds)
{
    // For example, 500 ms is 500000 µs, and the first limit not below that is 1000000, at code 11.
    // Code 0 is never chosen, even 0 ms gets code 1, and anything beyond the last limit gets the
    // last code.
    unsigned long long us = milliseconds * 1000ull;
    for (int code = 1; code < int(std::size(TIMEOUT_LIMITS_US)); ++code)
        if (TIMEOUT_LIMITS_US[code] >= us) return code;
    return int(std::size(TIMEOUT_LIMITS_US)) - 1;
}

struct GpibLink {
    int ud;
};

int ud_of(void* link) { return static_cast<GpibLink*>(link)->ud; }

ViStatus bus_status(int ibsta, const char* what, std::string& why)
{
    // Only the error bit decides failure; the time-out bit then selects VI_ERROR_TMO over
    // VI_ERROR_IO.
    if (!(ibsta & GPIB_ERR)) return VI_SUCCESS;
    why = std::string(what) + (ibsta & GPIB_TIMO ? ": no answer within the time-out" : ": bus error");
    return ibsta & GPIB_TIMO ? VI_ERROR_TMO : VI_ERROR_IO;
}

ViStatus gpib_open(const ResourceName& name, Deadline, void** link, std::string& why)
{
    const GpibLibrary* gpib = gpib_library();
    if (!gpib) {
        why = "GPIB needs linux-gpib: install its user library (libgpib.so.0) and kernel driver";
        return VI_ERROR_LIBRARY_NFOUND;
    }
    // linux-gpib takes 0 for no secondary address and otherwise the address offset by 0x60, so
    // secondary 5 becomes 0x65.
    int secondary = name.secondaryAddress < 0 ? 0 : 0x60 + name.secondaryAddress;
    // The device opens with a 2 s bus time-out, EOI on the last byte written, and an eos argument
    // of 0. gpib_configure later sets the session's own time-out.
    int ud = gpib->ibdev(int(name.board), int(name.primaryAddress), secondary, timeout_code(2000), 1, 0);
    if (ud < 0) {
        why = "no GPIB device at this board and address";
        return VI_ERROR_RSRC_NFOUND;
    }
    *link = new GpibLink{ud};
    return VI_SUCCESS;
}

ViStatus gpib_configure(void* link, const IoSettings& settings, std::string& why)
{
    return bus_status(gpib_library()->ibtmo(ud_of(link), timeout_code(settings.timeoutMs)), "GPIB time-out", why);
}

// The flag and deadline arguments are ignored; the call is bounded by the bus time-out that ibtmo
// set.
ViStatus gpib_write(void* link, const ViByte* data, size_t size, bool, Deadline, size_t* written, std::string& why)
{
    const GpibLibrary* gpib = gpib_library();
    ViStatus status = bus_status(gpib->ibwrt(ud_of(link), data, long(size)), "GPIB write", why);
    *written = size_t(gpib->ThreadIbcntl());
    return status;
}

ViStatus gpib_read(void* link, ViByte* buffer, size_t count, int, Deadline, size_t* received, std::string& why)
{
    const GpibLibrary* gpib = gpib_library();
    int ibsta = gpib->ibrd(ud_of(link), buffer, long(count));
    long got = gpib->ThreadIbcntl();
    *received = got > 0 && size_t(got) <= count ? size_t(got) : 0;
    ViStatus status = bus_status(ibsta, "GPIB read", why);
    if (status < 0) return status;
    // With END set, EOI ended the message. Otherwise a successful read is reported as stopped at
    // the count.
    return (ibsta & GPIB_END) ? VI_SUCCESS : VI_SUCCESS_MAX_CNT;
}

ViStatus gpib_clear(void* link, Deadline, std::string& why)
{
    return bus_status(gpib_library()->ibclr(ud_of(link)), "GPIB device clear", why);
}

void gpib_close(void* link)
{
    // The device is taken offline before its link is freed.
    gpib_library()->ibonl(ud_of(link), 0);
    delete static_cast<GpibLink*>(link);
}

}  // namespace

// The fourth slot is left null. The remedy named for late replies is a device clear, which
// gpib_clear performs.
const Transport gpibTransport = {gpib_open, gpib_configure, gpib_write, nullptr, gpib_read, gpib_clear, gpib_close,
                                 LateReplyRemedy::DEVICE_CLEAR};
