#include "driver/visa.h"

#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/emergency.h"
#include "driver/framing.h"
#include "driver/resource_lock.h"
#include "driver/resource_name.h"
#include "driver/transport.h"

namespace {

constexpr ViSession RESOURCE_MANAGER = 1;

struct IoSession {
    std::mutex mutex;  // one call at a time on a session
    std::atomic<std::thread::id> holder{};  // the thread inside a call on the session, if any
    const Transport* transport = nullptr;
    void* link = nullptr;  // none after a new connection failed; the next write tries again
    ResourceName name;
    std::string resourceName;  // as opened
    ResourceLock lock;         // held from before the connection to the session's end
    IoSettings settings;
    CarryBuffer carry;
    // A read timed out or stopped at its count: the rest of its reply may
    // still come. The next write first makes sure it never will be read.
    bool lateReplyPossible = false;
    Deadline lateReplyWait;  // how long a serial line waits it out
    // The connection broke (the instrument closed it, or it reset): the next
    // write opens a new one, so a bench that lost an instrument for a moment
    // can still switch it off.
    bool linkLost = false;
};

struct SessionTable {
    std::mutex mutex;
    std::map<ViSession, std::shared_ptr<IoSession>> sessions;
    ViSession next = 0x1000;
};

SessionTable& table()
{
    static SessionTable instance;
    return instance;
}

thread_local std::string lastError;

// One call's hold on its session. The driver's wait hook runs inside a call,
// so a call made from the hook on the same session (the thread already holds
// it) gets no hold instead of locking the thread out; another thread waits.
class SessionHold {
public:
    explicit SessionHold(IoSession& s) : s_(s)
    {
        if (s.holder.load() == std::this_thread::get_id()) return;
        s.mutex.lock();
        s.holder = std::this_thread::get_id();
        held_ = true;
    }
    ~SessionHold()
    {
        if (!held_) return;
        s_.holder = std::thread::id();
        s_.mutex.unlock();
    }
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;
    bool held() const { return held_; }

private:
    IoSession& s_;
    bool held_ = false;
};

constexpr const char* IN_USE_HERE = "the session is busy with an exchange this thread is waiting on";

constexpr const char* NO_LINK = "no connection to the instrument: the last attempt to open a new one failed";

ViStatus failed(ViStatus status, const std::string& why)
{
    lastError = why;
    return status;
}

std::shared_ptr<IoSession> find_session(ViSession vi)
{
    SessionTable& t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.sessions.find(vi);
    return found == t.sessions.end() ? nullptr : found->second;
}

const Transport* transport_for(ResourceKind kind)
{
    switch (kind) {
    case RESOURCE_SERIAL: return &serialTransport;
    case RESOURCE_SOCKET: return &socketTransport;
    case RESOURCE_VXI11: return &vxi11Transport;
    case RESOURCE_USB: return &usbtmcTransport;
    case RESOURCE_GPIB: return &gpibTransport;
    }
    return nullptr;
}

// A raw socket has no end-of-message signal: its messages end with a line feed both ways.
IoSettings initial_settings(ResourceKind kind)
{
    IoSettings settings;
    settings.termCharEnabled = kind == RESOURCE_SOCKET;
    return settings;
}

// The termination character that ends a read, or -1.
int read_terminator(const IoSession& s)
{
    bool ends = s.settings.termCharEnabled || (s.name.kind == RESOURCE_SERIAL && s.settings.endIn == VI_ASRL_END_TERMCHAR);
    return ends ? s.settings.termChar : -1;
}

// Whether a write on a byte stream is followed by the termination character.
bool appends_terminator(const IoSession& s)
{
    if (s.name.kind == RESOURCE_SERIAL) return s.settings.endOut == VI_ASRL_END_TERMCHAR;
    return s.name.kind == RESOURCE_SOCKET && s.settings.sendEnd;
}

bool is_serial_attribute(ViAttr attribute)
{
    switch (attribute) {
    case VI_ATTR_ASRL_BAUD:
    case VI_ATTR_ASRL_DATA_BITS:
    case VI_ATTR_ASRL_PARITY:
    case VI_ATTR_ASRL_STOP_BITS:
    case VI_ATTR_ASRL_FLOW_CNTRL:
    case VI_ATTR_ASRL_END_IN:
    case VI_ATTR_ASRL_END_OUT: return true;
    default: return false;
    }
}

bool is_flag(ViAttrState value) { return value == 0 || value == 1; }
bool is_end_mode(ViAttrState value) { return value == VI_ASRL_END_NONE || value == VI_ASRL_END_TERMCHAR; }
bool is_buffer_mode(ViAttrState value) { return value == VI_FLUSH_ON_ACCESS || value == VI_FLUSH_WHEN_FULL; }

// Stores a value in the settings; false for an attribute or value the layer does not know.
ViStatus store_setting(IoSettings& s, ViAttr attribute, ViAttrState value)
{
    bool valid = true;
    switch (attribute) {
    case VI_ATTR_TMO_VALUE: valid = value <= 0xFFFFFFFFu; s.timeoutMs = unsigned(value); break;
    case VI_ATTR_TERMCHAR: valid = value <= 0xFF; s.termChar = ViByte(value); break;
    case VI_ATTR_TERMCHAR_EN: valid = is_flag(value); s.termCharEnabled = value != 0; break;
    case VI_ATTR_SEND_END_EN: valid = is_flag(value); s.sendEnd = value != 0; break;
    case VI_ATTR_RD_BUF_OPER_MODE: valid = is_buffer_mode(value); s.readBufMode = int(value); break;
    case VI_ATTR_WR_BUF_OPER_MODE: valid = is_buffer_mode(value); s.writeBufMode = int(value); break;
    case VI_ATTR_ASRL_BAUD: valid = value <= 0xFFFFFFFFu; s.baud = unsigned(value); break;
    case VI_ATTR_ASRL_DATA_BITS: s.dataBits = int(int64_t(value)); break;
    case VI_ATTR_ASRL_PARITY: s.parity = int(int64_t(value)); break;
    case VI_ATTR_ASRL_STOP_BITS: s.stopBits = int(int64_t(value)); break;
    case VI_ATTR_ASRL_FLOW_CNTRL: s.flow = int(int64_t(value)); break;
    case VI_ATTR_ASRL_END_IN: valid = is_end_mode(value); s.endIn = int(value); break;
    case VI_ATTR_ASRL_END_OUT: valid = is_end_mode(value); s.endOut = int(value); break;
    default: return VI_ERROR_NSUP_ATTR;
    }
    return valid ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
}

bool read_setting(const IoSettings& s, ViAttr attribute, ViAttrState& value)
{
    switch (attribute) {
    case VI_ATTR_TMO_VALUE: value = s.timeoutMs; return true;
    case VI_ATTR_TERMCHAR: value = s.termChar; return true;
    case VI_ATTR_TERMCHAR_EN: value = s.termCharEnabled; return true;
    case VI_ATTR_SEND_END_EN: value = s.sendEnd; return true;
    case VI_ATTR_RD_BUF_OPER_MODE: value = ViAttrState(s.readBufMode); return true;
    case VI_ATTR_WR_BUF_OPER_MODE: value = ViAttrState(s.writeBufMode); return true;
    case VI_ATTR_RD_BUF_SIZE: value = s.readBufSize; return true;
    case VI_ATTR_WR_BUF_SIZE: value = s.writeBufSize; return true;
    case VI_ATTR_ASRL_BAUD: value = s.baud; return true;
    case VI_ATTR_ASRL_DATA_BITS: value = ViAttrState(s.dataBits); return true;
    case VI_ATTR_ASRL_PARITY: value = ViAttrState(s.parity); return true;
    case VI_ATTR_ASRL_STOP_BITS: value = ViAttrState(s.stopBits); return true;
    case VI_ATTR_ASRL_FLOW_CNTRL: value = ViAttrState(s.flow); return true;
    case VI_ATTR_ASRL_END_IN: value = ViAttrState(s.endIn); return true;
    case VI_ATTR_ASRL_END_OUT: value = ViAttrState(s.endOut); return true;
    default: return false;
    }
}

// A read ended short of its message when it timed out, or stopped at the
// count before the message's end (a byte pipe without a terminator has no
// end but the count). A failure of the link itself leaves no reply to wait for.
void note_read_end(IoSession& s, ViStatus status, int terminator)
{
    if (status == VI_ERROR_IO) s.linkLost = true;
    const bool cut = status == VI_SUCCESS_MAX_CNT && (terminator >= 0 || !s.transport->receive);
    if (status == VI_ERROR_TMO || cut) {
        s.lateReplyPossible = true;
        s.lateReplyWait = deadline_after(s.settings.timeoutMs);
    } else if (status >= 0) {
        s.lateReplyPossible = false;
    }
}

// Reads and drops bytes until the terminator has passed (none: what has
// arrived) or the wait is over, then whatever else has arrived.
void wait_out_reply(IoSession& s)
{
    const int terminator = read_terminator(s);
    const ViByte* carried = s.carry.bytes + s.carry.start;
    bool ended = terminator < 0 || memchr(carried, terminator, s.carry.end - s.carry.start);
    discard_carry(s.carry);
    ViByte scrap[CarryBuffer::CAPACITY];
    size_t got = 0;
    std::string why;
    while (!ended && s.transport->receive(s.link, scrap, sizeof scrap, s.lateReplyWait, &got, why) >= 0)
        ended = memchr(scrap, terminator, got) != nullptr;
    while (s.transport->receive(s.link, scrap, sizeof scrap, Clock::now(), &got, why) >= 0) {
    }
}

// Closes the link, then opens and configures a new one.
ViStatus reconnect(IoSession& s, std::string& why)
{
    if (s.link) s.transport->close(s.link);
    s.link = nullptr;
    discard_carry(s.carry);
    void* fresh = nullptr;
    ViStatus status = s.transport->open(s.name, deadline_after(VISA_OPEN_TIMEOUT_MS), &fresh, why);
    if (status < 0) return status;
    status = s.transport->configure(fresh, s.settings, why);
    if (status < 0) {
        s.transport->close(fresh);
        return status;
    }
    s.link = fresh;
    return VI_SUCCESS;
}

// Makes sure no part of an earlier reply reaches a later read (LateReplyRemedy).
ViStatus drop_late_reply(IoSession& s, std::string& why)
{
    ViStatus status = VI_SUCCESS;
    switch (s.transport->lateReply) {
    case LateReplyRemedy::WAIT_OUT: wait_out_reply(s); break;
    case LateReplyRemedy::NEW_CONNECTION: status = reconnect(s, why); break;
    case LateReplyRemedy::NEW_CONNECTION_AND_CLEAR:
        status = reconnect(s, why);
        if (status >= 0) status = s.transport->clear(s.link, deadline_after(s.settings.timeoutMs), why);
        break;
    case LateReplyRemedy::DEVICE_CLEAR:
        discard_carry(s.carry);
        status = s.transport->clear(s.link, deadline_after(s.settings.timeoutMs), why);
        break;
    }
    if (status >= 0) s.lateReplyPossible = false;
    return status;
}

// Transports whose instruments take a new connection at any time.
bool reconnects(const IoSession& s)
{
    return s.transport->lateReply == LateReplyRemedy::NEW_CONNECTION ||
           s.transport->lateReply == LateReplyRemedy::NEW_CONNECTION_AND_CLEAR;
}

bool connection_broken(const IoSession& s)
{
    return s.linkLost || !s.link || (s.transport->peer_closed && s.transport->peer_closed(s.link));
}

// Before a write: a new connection for a broken one, or the late reply of a failed read dropped.
ViStatus prepare_write(IoSession& s, std::string& why)
{
    if (reconnects(s) && connection_broken(s)) {
        const ViStatus status = reconnect(s, why);
        s.linkLost = status < 0;
        if (status >= 0) s.lateReplyPossible = false;
        return status;
    }
    return s.lateReplyPossible ? drop_late_reply(s, why) : VI_SUCCESS;
}

ViStatus write_bytes(IoSession& s, const ViByte* data, size_t count, size_t* written)
{
    Deadline deadline = deadline_after(s.settings.timeoutMs);
    std::string why;
    ViStatus status;
    if (appends_terminator(s)) {
        std::vector<ViByte> message(data, data + count);
        message.push_back(s.settings.termChar);
        status = s.transport->write(s.link, message.data(), message.size(), true, deadline, written, why);
        if (*written > count) *written = count;
    } else {
        status = s.transport->write(s.link, data, count, s.settings.sendEnd, deadline, written, why);
    }
    return status < 0 ? failed(status, why) : status;
}

// The fatal-error path writes on the session's connection as it is now.
void note_descriptor(ViSession vi, const IoSession& s)
{
    emergency_note_descriptor(vi, s.link && s.transport->descriptor ? s.transport->descriptor(s.link) : -1);
}

ViStatus write_on_link(IoSession& s, const ViByte* data, ViUInt32 count, size_t* sent)
{
    std::string why;
    ViStatus status = prepare_write(s, why);
    if (status < 0) return failed(status, why);
    status = write_bytes(s, data, count, sent);
    if (status == VI_ERROR_IO && reconnects(s)) {
        // The connection broke under this write: the command goes again on a new one.
        s.linkLost = true;
        status = prepare_write(s, why);
        if (status < 0) return failed(status, why);
        status = write_bytes(s, data, count, sent);
    }
    return status;
}

}  // namespace

const char* visa_last_error() { return lastError.c_str(); }

ViStatus visa_open_default_rm(ViSession* rm)
{
    if (!rm) return failed(VI_ERROR_INV_OBJECT, "null resource manager pointer");
    *rm = RESOURCE_MANAGER;
    return VI_SUCCESS;
}

ViStatus visa_open(ViSession rm, ViConstRsrc name, ViUInt32, ViUInt32, ViSession* vi)
{
    lastError.clear();
    if (!vi) return failed(VI_ERROR_INV_OBJECT, "null session pointer");
    *vi = 0;
    if (rm != RESOURCE_MANAGER) return failed(VI_ERROR_INV_OBJECT, "not a resource manager session");
    ResourceName resource;
    std::string why;
    ViStatus status = parse_resource_name(name, resource, why);
    if (status < 0) return failed(status, why);

    auto session = std::make_shared<IoSession>();
    session->name = resource;
    session->transport = transport_for(resource.kind);
    session->resourceName = name;
    session->settings = initial_settings(resource.kind);
    // Another program on the instrument: refused before anything reaches it.
    status = session->lock.take(resource, why);
    if (status < 0) return failed(status, why);
    status = session->transport->open(resource, deadline_after(VISA_OPEN_TIMEOUT_MS), &session->link, why);
    if (status < 0) return failed(status, why);
    status = session->transport->configure(session->link, session->settings, why);
    if (status < 0) {
        session->transport->close(session->link);
        return failed(status, why);
    }
    SessionTable& t = table();
    std::lock_guard lock(t.mutex);
    do {
        *vi = t.next++;
    } while (*vi == 0 || *vi == RESOURCE_MANAGER || t.sessions.count(*vi));
    note_descriptor(*vi, *session);
    t.sessions[*vi] = std::move(session);
    return VI_SUCCESS;
}

bool visa_resource_of(ViSession vi, std::string& name, int& lockDescriptor)
{
    auto s = find_session(vi);
    if (!s) return false;
    name = s->resourceName;
    lockDescriptor = s->lock.descriptor();
    return true;
}

ViStatus visa_set_attribute(ViSession vi, ViAttr attribute, ViAttrState value)
{
    lastError.clear();
    auto s = find_session(vi);
    if (!s) return failed(VI_ERROR_INV_OBJECT, "not an open session");
    SessionHold hold(*s);
    if (!hold.held()) return failed(VI_ERROR_RSRC_LOCKED, IN_USE_HERE);
    if (is_serial_attribute(attribute) && s->name.kind != RESOURCE_SERIAL)
        return failed(VI_ERROR_NSUP_ATTR, "a serial attribute on a resource that is not serial");
    IoSettings changed = s->settings;
    ViStatus status = store_setting(changed, attribute, value);
    if (status < 0) return failed(status, status == VI_ERROR_NSUP_ATTR ? "attribute not supported" : "value not supported");
    std::string why;
    status = s->link ? s->transport->configure(s->link, changed, why) : VI_SUCCESS;
    if (status < 0) return failed(status, why);
    s->settings = changed;
    return VI_SUCCESS;
}

ViStatus visa_get_attribute(ViSession vi, ViAttr attribute, ViAttrState* value)
{
    lastError.clear();
    auto s = find_session(vi);
    if (!s) return failed(VI_ERROR_INV_OBJECT, "not an open session");
    if (!value) return failed(VI_ERROR_NSUP_ATTR_STATE, "null value pointer");
    SessionHold hold(*s);
    if (!hold.held()) return failed(VI_ERROR_RSRC_LOCKED, IN_USE_HERE);
    if ((is_serial_attribute(attribute) && s->name.kind != RESOURCE_SERIAL) || !read_setting(s->settings, attribute, *value))
        return failed(VI_ERROR_NSUP_ATTR, "attribute not supported");
    return VI_SUCCESS;
}

ViStatus visa_set_buf(ViSession vi, ViUInt16 mask, ViUInt32 size)
{
    lastError.clear();
    auto s = find_session(vi);
    if (!s) return failed(VI_ERROR_INV_OBJECT, "not an open session");
    if (size == 0) return failed(VI_ERROR_NSUP_ATTR_STATE, "buffer size 0");
    SessionHold hold(*s);
    if (!hold.held()) return failed(VI_ERROR_RSRC_LOCKED, IN_USE_HERE);
    if (mask & VI_READ_BUF) s->settings.readBufSize = size;
    if (mask & VI_WRITE_BUF) s->settings.writeBufSize = size;
    return VI_SUCCESS;
}

ViStatus visa_write(ViSession vi, const ViByte* data, ViUInt32 count, ViUInt32* written)
{
    lastError.clear();
    if (written) *written = 0;
    auto s = find_session(vi);
    if (!s) return failed(VI_ERROR_INV_OBJECT, "not an open session");
    if (!data && count) return failed(VI_ERROR_NSUP_ATTR_STATE, "null data");
    SessionHold hold(*s);
    if (!hold.held()) return failed(VI_ERROR_RSRC_LOCKED, IN_USE_HERE);
    if (emergency_recorded_write(vi, data, count, appends_terminator(*s) ? s->settings.termChar : -1)) {
        if (written) *written = count;
        return VI_SUCCESS;
    }
    size_t sent = 0;
    const ViStatus status = write_on_link(*s, data, count, &sent);
    note_descriptor(vi, *s);  // a write may open a new connection
    if (written) *written = ViUInt32(sent);
    return status;
}

ViStatus visa_read(ViSession vi, ViByte* buffer, ViUInt32 count, ViUInt32* received)
{
    lastError.clear();
    if (received) *received = 0;
    auto s = find_session(vi);
    if (!s) return failed(VI_ERROR_INV_OBJECT, "not an open session");
    if (!buffer && count) return failed(VI_ERROR_NSUP_ATTR_STATE, "null buffer");
    SessionHold hold(*s);
    if (!hold.held()) return failed(VI_ERROR_RSRC_LOCKED, IN_USE_HERE);
    if (!s->link) return failed(VI_ERROR_IO, NO_LINK);
    Deadline deadline = deadline_after(s->settings.timeoutMs);
    std::string why;
    size_t got = 0;
    const int terminator = read_terminator(*s);
    ViStatus status = s->transport->receive
                          ? read_stream_message(s->carry, s->transport->receive, s->link, buffer, count, terminator,
                                                deadline, &got, why)
                          : s->transport->read(s->link, buffer, count, terminator, deadline, &got, why);
    note_read_end(*s, status, terminator);
    if (received) *received = ViUInt32(got);
    return status < 0 ? failed(status, why) : status;
}

ViStatus visa_printf(ViSession vi, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length >= 0) {
        text.resize(size_t(length));
        vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    va_end(arguments);
    ViUInt32 written = 0;
    return visa_write(vi, reinterpret_cast<const ViByte*>(text.data()), ViUInt32(text.size()), &written);
}

ViStatus visa_serial_line(ViSession vi, termios* line)
{
    lastError.clear();
    auto s = find_session(vi);
    if (!s) return failed(VI_ERROR_INV_OBJECT, "not an open session");
    if (!line) return failed(VI_ERROR_NSUP_ATTR_STATE, "null termios pointer");
    SessionHold hold(*s);
    if (!hold.held()) return failed(VI_ERROR_RSRC_LOCKED, IN_USE_HERE);
    if (s->name.kind != RESOURCE_SERIAL) return failed(VI_ERROR_NSUP_OPER, "not a serial session");
    *line = termios{};
    std::string why;
    return serial_termios(s->settings, *line, why) ? VI_SUCCESS : failed(VI_ERROR_NSUP_ATTR_STATE, why);
}

ViStatus visa_clear(ViSession vi)
{
    lastError.clear();
    auto s = find_session(vi);
    if (!s) return failed(VI_ERROR_INV_OBJECT, "not an open session");
    SessionHold hold(*s);
    if (!hold.held()) return failed(VI_ERROR_RSRC_LOCKED, IN_USE_HERE);
    if (!s->link) return failed(VI_ERROR_IO, NO_LINK);
    discard_carry(s->carry);
    std::string why;
    ViStatus status = s->transport->clear(s->link, deadline_after(s->settings.timeoutMs), why);
    return status < 0 ? failed(status, why) : status;
}

ViStatus visa_close(ViSession vi)
{
    lastError.clear();
    if (vi == RESOURCE_MANAGER) return VI_SUCCESS;
    // A close from inside the session's own exchange leaves the session open.
    if (auto s = find_session(vi); s && s->holder.load() == std::this_thread::get_id())
        return failed(VI_ERROR_RSRC_LOCKED, IN_USE_HERE);
    std::shared_ptr<IoSession> s;
    {
        SessionTable& t = table();
        std::lock_guard lock(t.mutex);
        auto found = t.sessions.find(vi);
        if (found == t.sessions.end()) return failed(VI_ERROR_INV_OBJECT, "not an open session");
        s = std::move(found->second);
        t.sessions.erase(found);
    }
    SessionHold hold(*s);
    emergency_forget(vi);
    if (s->link) s->transport->close(s->link);
    s->link = nullptr;
    s->lock.release();
    return VI_SUCCESS;
}
