// The status strip of the main window: the bench's state in words and colour,
// the campaign's progress and times, each instrument slot, what each output
// was last told, whether the readings are live or held, and the alarm that
// stays until the operator acknowledges it. It follows the campaign's
// announcements and the outputs' record; nothing writes to it otherwise.
#pragma once

#include <cstdint>
#include <string>

// Starts following the campaign and the outputs, and shows the bench as it is
// after start-up (slots connected or failed, Idle or an instrument fault,
// the instruments Start waits for, a campaign under the bench's root that
// was interrupted).
void init_status_strip();
// During start-up, before the instruments are connected: "Connecting…",
// with no alarm and nothing offered yet.
void show_bench_connecting();
// Shows each slot again: connected with its model, absent, or failed with the driver's reason.
void show_slot_states();
// After a slot's connection changed (a reconnect of that slot, the Start
// override): the slots, the instruments Start still waits for, and, at rest,
// Idle or the instrument fault; a campaign's instrument fault gives way once
// the slot it blamed is connected again.
void show_connections(int reconnectedSlot = -1);
// The strip's Resume button: File > Resume campaign with the interrupted
// campaign found at start-up chosen.
void resume_interrupted_campaign(int panel);
// The Acknowledge button: the alarm is taken away (a Start takes it away too).
void acknowledge_alarm(int panel);
// An alarm about the bench's guard rather than a campaign's end (the
// watchdog silent): "ALARM <time>: <what>", until acknowledged.
void raise_bench_alarm(const std::string& what);

// A duration as the strip reads it: "4 min 05 s" under an hour, "2 h 05 min" from one on.
std::string duration_words(int32_t seconds);

// The colours the strip shows for each state of the bench, 0xRRGGBB.
struct StateColours {
    int text;
    int background;
};
enum class BenchState { Idle, Running, Done, StoppedByOperator, Stopped, InstrumentFault };
StateColours state_colours(BenchState state);
