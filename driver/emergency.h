// The last words of a program that is about to die: the bytes that switch
// each instrument off, recorded ahead while the program is well, written by
// a fatal-error handler on the connections' file descriptors alone.
#pragma once

#include <cstddef>

#include "driver/visatype.h"

// Between begin and end, what the program writes to the instrument session
// (as given to inst_WriteInstrData) is recorded, framed as the wire would
// carry it, instead of being sent. A new recording replaces the session's old
// one. Sessions whose transport has no plain descriptor (VXI-11, USBTMC,
// GPIB) record nothing: the emergency path cannot reach them.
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
