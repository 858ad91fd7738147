// Factory reset of the bench configuration and application of the panel placements.
#pragma once

#include "model/bench.h"
#include "toolkit/toolkit.h"

int init_usine();        // factory defaults for the whole record, panels placed
int init_reset_panel();  // default placements, applied at once
int init_panel();        // applies the stored placement of every panel
// Gives one panel its factory placement, without applying it.
void set_factory_placement(PanelPlacement& panel, PanelKey key);

// The four geometry fields of a placement, in the order init_panel applies
// them, with their attribute in the configuration file and in the toolkit.
struct PanelGeometryField {
    const char* name;
    int32_t PanelPlacement::*field;
    PanelAttribute attribute;
};
extern const PanelGeometryField panelGeometry[4];
