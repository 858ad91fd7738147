// The last words of a program that is about to die: the bytes that switch
// each instrument off, recorded ahead while the program is well, written by
// a fatal-error handler on the connections' file descriptors alone, or
// handed to the watchdog process (driver/watchdog_link.h) for the deaths no
// handler sees.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/visatype.h"

// Between begin and end, what the program writes to the instrument session
// (as given to inst_WriteInstrData) is recorded, framed as the wire would
// carry it, instead of being sent. A new recording replaces the session's old
// one. Sessions of every transport record; the fatal-error path writes only
// those with a plain descriptor (raw socket, serial), the watchdog opens
// links of its own for the others.
void emergency_record_begin(ViSession instrumentSession);
void emergency_record_end(ViSession instrumentSession);

// Writes every recorded sequence to its session's current connection, once,
// best effort, with async-signal-safe calls only.
void emergency_send();

// For the I/O layer: whether a write of this I/O session is being recorded
// (then it is kept instead of sent), the connection's descriptor each time
// it may have changed (-1 when there is none), and the session's end, which
// frees its record.
bool emergency_recorded_write(ViSession ioSession, const ViByte* data, size_t count, int terminator);
void emergency_note_descriptor(ViSession ioSession, int fd);
void emergency_forget(ViSession ioSession);

// A copy of one I/O session's recorded stop sequence.
struct EmergencyRecording {
    std::string bytes;                 // framed as the wire carries them
    std::vector<size_t> messageSizes;  // each message's share of `bytes`, in order
    int terminator = -1;               // what ends each message on a byte stream, -1 for none
    int fd = -1;                       // the connection's descriptor now, -1 without one
};
// False when the session has no finished recording.
bool emergency_recording(ViSession ioSession, EmergencyRecording& out);

// Told, on the thread of the I/O call, when a recording ends or a recorded
// session's connection is a new one (a raw socket reconnected), so that a
// copy kept elsewhere follows. Null stops it.
using EmergencyObserver = void (*)(ViSession ioSession);
void emergency_observe(EmergencyObserver observer);
