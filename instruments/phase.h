// The phase plan: which generator outputs run and whether the campaign regulates.
#pragma once

// Computes the plan from the phase count (and the single-phase selector) and
// shows it on the panels; a phase count outside 0 to 4 changes nothing. Always 0.
int init_phase();
