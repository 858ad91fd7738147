// What the bench's outputs were last told, from the commands actually sent:
// the supply's output, the load's input and the four generator outputs. The
// commands record here as they go out, so that what the screen shows is what
// the instruments were told, whatever sent it (a campaign, a stop, Apply).
#pragma once

enum class BenchOutput { Supply, Load, AfgOut1, AfgOut2, Afg2Out1, Afg2Out2 };
inline constexpr int BENCH_OUTPUT_COUNT = 6;

// Records the state just sent to a slot's output (channel 1 or 2 of a
// generator; any channel for the supply and the load). A slot that is not
// connected was told nothing: its output stays as it was recorded.
void note_output_told(int slotIndex, int channel, bool on);
// True when the output was last told to switch on.
bool output_told_on(BenchOutput output);

// Called on every change of a recorded state; null for none.
using OutputListener = void (*)();
void listen_to_outputs(OutputListener listener);
