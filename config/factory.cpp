/*
 * Restores the bench record to its factory state and pushes panel placements to the toolkit.
 * init_usine sets racine from GetDir(), resets and applies every panel placement, zeroes six m_
 * fields, sets the set-point mode and a cycle count of 1, and passes each instrument slot to
 * init_port. init_panel writes each panel's four geometry fields through the panelGeometry table.
 */
#include "config/factory.h"

namespace {

// One row of factory geometry; its fields match PanelPlacement's top, left, height and width.
struct DefaultPlacement {
    int32_t top, left, height, width;
};

// Indexed by panel key.
const DefaultPlacement defaultPlacements[PANEL_COUNT] = {
    {30, 15, 858, 936},   // TOP
    {271, 413, 275, 375}, // ABOUT
    {754, 3, 100, 930},   // LOG
    {45, 93, 356, 755},   // PORT
    {325, 3, 402, 930},   // MEASURE
    {46, 3, 253, 611},    // CONTROL
    {46, 621, 253, 311},  // GRAPH
    {300, 3, 100, 930},   // INFO
};

}  // namespace

const PanelGeometryField panelGeometry[4] = {
    {"top", &PanelPlacement::top, ATTR_TOP},
    {"left", &PanelPlacement::left, ATTR_LEFT},
    {"height", &PanelPlacement::height, ATTR_HEIGHT},
    {"width", &PanelPlacement::width, ATTR_WIDTH},
};

int init_usine()
{
    copy_text(benchConfig.racine, GetDir().c_str());
    init_reset_panel();
    benchConfig.m_V3 = benchConfig.m_V4 = 0;
    benchConfig.m_I3 = benchConfig.m_I4 = 0;
    benchConfig.m_P3 = benchConfig.m_P4 = 0;
    consigne.Mode_Iout = MODE_IOUT;
    consigne.NB_CYCLE = 1;
    for (Instrument& slot : benchConfig.instruments) init_port(slot);
    return 0;
}

void set_factory_placement(PanelPlacement& panel, PanelKey key)
{
    const DefaultPlacement& placement = defaultPlacements[key];
    panel.top = placement.top;
    panel.left = placement.left;
    panel.height = placement.height;
    panel.width = placement.width;
}

int init_reset_panel()
{
    // Every placement is overwritten before init_panel applies them, so no panel is moved with a
    // mix of old and default geometry.
    for (int key = 0; key < PANEL_COUNT; ++key) set_factory_placement(benchConfig.panels[key], PanelKey(key));
    return init_panel();
}

int init_panel()
{
    // panel.*geometry.field reads the member the row names, e.g. panel.left for the "left" row,
    // sent as ATTR_LEFT.
    for (const PanelPlacement& panel : benchConfig.panels)
        for (const PanelGeometryField& geometry : panelGeometry)
            SetPanelAttribute(panel.handle, geometry.attribute, panel.*geometry.field);
    return 0;
}
