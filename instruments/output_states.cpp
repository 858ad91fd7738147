/*
 * Keeps one flag per bench output, indexed by BenchOutput, that note_output_told sets as commands
 * go out and output_told_on reads back. The single listener is called only when a flag actually
 * changes, so sending the same state twice causes no call.
 */
#include "instruments/output_states.h"

#include "instruments/slot.h"
#include "model/bench.h"

namespace {

bool toldOn[BENCH_OUTPUT_COUNT] = {};
OutputListener listener = nullptr;

// The output of a slot and channel; false for a slot without outputs.
bool output_of(int slotIndex, int channel, BenchOutput& output)
{
    switch (slotIndex) {
        case POWER: output = BenchOutput::Supply; return true;
        case LOAD: output = BenchOutput::Load; return true;
        // Any channel other than 2, including 0, maps to output 1.
        case AFG: output = channel == 2 ? BenchOutput::AfgOut2 : BenchOutput::AfgOut1; return true;
        case AFG_2: output = channel == 2 ? BenchOutput::Afg2Out2 : BenchOutput::Afg2Out1; return true;
        default: return false;
    }
}

}  // namespace

void note_output_told(int slotIndex, int channel, bool on)
{
    BenchOutput output;
    if (!output_of(slotIndex, channel, output) || !slot_connected(slotIndex)) return;
    bool& told = toldOn[int(output)];
    if (told == on) return;
    told = on;
    if (listener) listener();
}

bool output_told_on(BenchOutput output) { return toldOn[int(output)]; }

void listen_to_outputs(OutputListener newListener) { listener = newListener; }
