/*
 * Keeps a fixed table of stop sequences, one slot per I/O session. emergency_record_begin claims
 * the slot of an instrument session's I/O session, emergency_recorded_write appends each framed
 * message to the slot's pending bytes, and emergency_record_end publishes them by storing `size`.
 * The I/O layer reports descriptors through emergency_note_descriptor and frees slots with
 * emergency_forget; emergency_send, the fatal path, only loads atomics and writes. An optional
 * observer is told when a recording ends or a recorded session's connection changes, and
 * emergency_recording hands out a copy; writes count only between begin and end, and nothing is
 * published until end.
 */
#include "driver/emergency.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/engine.h"

namespace {

// At most 16 I/O sessions hold a record at once; claim_record returns null beyond that, and those
// sessions are not recorded.
constexpr int RECORD_COUNT = 16;
// A recording stops growing once it would pass 1024 bytes or 32 messages; later writes are
// dropped, yet still reported as recorded.
constexpr size_t RECORD_BYTES = 1024;
constexpr int MESSAGE_COUNT = 32;

// One I/O session's stop sequence. The handler reads only `fd`, `size` and
// `bytes`; `size` is published last, so a record being rewritten reads empty.
struct EmergencyRecord {
    std::atomic<ViSession> session{0};
    std::atomic<int> fd{-1};
    std::atomic<size_t> size{0};
    bool recording = false;
    size_t pending = 0;
    char bytes[RECORD_BYTES];
    // For the watchdog: where each message ends, and what ends it on a byte stream.
    size_t ends[MESSAGE_COUNT];
    int messages = 0;
    int terminator = -1;
    ino_t connection = 0;  // the socket or device the descriptor is, to tell a new connection on the same number
};

EmergencyRecord records[RECORD_COUNT];
std::atomic<EmergencyObserver> observer{nullptr};

void tell_observer(ViSession ioSession)
{
    if (EmergencyObserver told = observer.load()) told(ioSession);
}

ino_t connection_of(int fd)
{
    struct stat status;
    return fd >= 0 && fstat(fd, &status) == 0 ? status.st_ino : 0;
}

EmergencyRecord* record_of(ViSession ioSession)
{
    for (EmergencyRecord& record : records)
        if (record.session.load() == ioSession) return &record;
    return nullptr;
}

EmergencyRecord* claim_record(ViSession ioSession)
{
    if (EmergencyRecord* known = record_of(ioSession)) return known;
    for (EmergencyRecord& record : records) {
        ViSession empty = 0;
        // The compare-exchange takes only a free slot (session 0), so two threads cannot claim the
        // same one.
        if (record.session.compare_exchange_strong(empty, ioSession)) return &record;
    }
    return nullptr;
}

void write_all(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A serial descriptor is not a socket: send fails with ENOTSOCK, and the bytes go through
        // write instead.
        if (sent < 0 && errno == ENOTSOCK) sent = write(fd, bytes, size);
        if (sent < 0 && errno == EINTR) continue;
        // A would-block, an error or a zero-byte write ends the attempt, so the fatal path never
        // waits on a stuck connection.
        if (sent <= 0) return;
        bytes += sent;
        size -= size_t(sent);
    }
}

}  // namespace

void emergency_record_begin(ViSession instrumentSession)
{
    const ViSession io = engine_io_session(instrumentSession);
    EmergencyRecord* record = io != 0 ? claim_record(io) : nullptr;
    if (!record) return;
    record->size.store(0);  // the old recording is gone: the fatal path sends nothing until this one ends
    record->pending = 0;
    record->messages = 0;
    record->recording = true;
}

void emergency_record_end(ViSession instrumentSession)
{
    const ViSession io = engine_io_session(instrumentSession);
    EmergencyRecord* record = io != 0 ? record_of(io) : nullptr;
    if (!record || !record->recording) return;
    record->recording = false;
    record->size.store(record->pending);
    tell_observer(io);
}

bool emergency_recorded_write(ViSession ioSession, const ViByte* data, size_t count, int terminator)
{
    EmergencyRecord* record = record_of(ioSession);
    if (!record || !record->recording) return false;
    // A 5-byte message with terminator '\n' takes 6 bytes of the record; with terminator -1 it
    // takes 5.
    const size_t framed = count + (terminator >= 0 ? 1 : 0);
    if (record->pending + framed > RECORD_BYTES || record->messages == MESSAGE_COUNT)
        return true;  // too long to keep: dropped, never sent now
    memcpy(record->bytes + record->pending, data, count);
    if (terminator >= 0) record->bytes[record->pending + count] = char(terminator);
    record->pending += framed;
    record->ends[record->messages++] = record->pending;
    record->terminator = terminator;
    return true;
}

void emergency_note_descriptor(ViSession ioSession, int fd)
{
    // Only a real descriptor claims a slot; reporting -1 for a session that has no record needs
    // none.
    EmergencyRecord* record = fd >= 0 ? claim_record(ioSession) : record_of(ioSession);
    if (!record) return;
    const int before = record->fd.exchange(fd);
    // The system call is spent only where somebody keeps a copy of the connection.
    if (!observer.load() || record->size.load() == 0) return;
    const ino_t connection = connection_of(fd);
    if (fd == before && connection == record->connection) return;
    record->connection = connection;
    tell_observer(ioSession);
}

void emergency_forget(ViSession ioSession)
{
    EmergencyRecord* record = record_of(ioSession);
    if (!record) return;
    record->fd.store(-1);
    record->size.store(0);
    record->recording = false;
    record->session.store(0);
}

bool emergency_recording(ViSession ioSession, EmergencyRecording& out)
{
    EmergencyRecord* record = record_of(ioSession);
    const size_t size = record ? record->size.load() : 0;
    if (size == 0) return false;
    out.bytes.assign(record->bytes, size);
    out.messageSizes.clear();
    // Each end offset minus the previous one gives a message size: ends {6, 10} give sizes 6 and
    // 4.
    for (int m = 0, start = 0; m < record->messages; start = int(record->ends[m++]))
        out.messageSizes.push_back(record->ends[m] - size_t(start));
    out.terminator = record->terminator;
    out.fd = record->fd.load();
    // Remembers which connection the copy refers to, so emergency_note_descriptor tells the
    // observer only of a later change.
    record->connection = connection_of(out.fd);
    return true;
}

void emergency_observe(EmergencyObserver told) { observer.store(told); }

void emergency_send()
{
    for (EmergencyRecord& record : records) {
        const int fd = record.fd.load();
        const size_t size = record.size.load();
        if (fd >= 0 && size > 0) write_all(fd, record.bytes, size);
    }
}
