// Factory reset of the bench configuration and application of the panel placements.
#pragma once

int init_usine();        // factory defaults for the whole record, panels placed
int init_reset_panel();  // default placements, applied at once
int init_panel();        // applies the stored placement of every panel
