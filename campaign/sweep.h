// The campaign: the sweep of four nested loops (cycles, output-voltage or
// duty steps, input-voltage steps, the innermost quantity), started and
// stopped by the MEASURE panel's buttons.
#pragma once

// The wait between the load's set-point and the supply's, at every point.
inline constexpr double LOAD_SETTLING_SECONDS = 0.5;

// Runs a whole campaign inside the Start command; returns when it has ended.
// It announces its start, each saved point and its end (campaign/campaign_run.h).
// With a resume armed it runs only the points that campaign's directory does
// not hold yet, there, and disarms it. Always 0.
int fnct_start();
// How the last campaign ended, from the reason it stopped for
// (campaign/campaign_run.h): 0 when every point was done with no stop asked
// for, 1 on a stop (the operator, a limit, a quit, a signal, files that cannot
// be written), -1 when a point failed (the regulation, a meter without data,
// an instrument that did not take its set-point or gave no usable reading).
int last_campaign_result();
// True from Start until the campaign has ended and the bench is off.
bool campaign_running();
// Puts the bench in a safe state (supply, the four generator outputs and the
// load off) and the interface back at rest. Always 0.
int fnct_stop();
// The stop sequence alone: supply off, the four generator outputs off, load off.
void switch_bench_off();
// The sweep: 0 when every point was done, 1 on a stop, -1 when it failed.
int fnct_measure();

// Advances a stepped value by its step; true while the loop goes on. A zero
// step, a comparison with a value that is not a number, and a step too small
// to change the value all end the loop.
bool next_step(double& value, double step, double stop);
// How many values a stepped loop from start takes, by the same rule; counting
// stops at the limit.
long step_count(double start, double stop, double step, long limit = 1000000);
