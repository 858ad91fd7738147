/*
 * Turns the phase count in consigne.PHASE into the phaseOutputOn flags and pwmDriven, then shows
 * or dims the matching controls. phasePlans is indexed by the count itself, so its five rows cover
 * 0 to 4 phases: zero hides the generator group and leaves regulation off, and counts 2 to 4
 * switch on that many outputs in order.
 */
#include "instruments/phase.h"

#include <iterator>

#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"

namespace {

// What a phase count makes of the plan and the panels. For one phase the
// output comes from the single-phase selector instead of the table.
struct PhasePlan {
    int32_t outputOn[GENERATOR_OUTPUTS];
    int32_t pwmDriven;
    bool generatorsVisible;
    bool singlePhaseUsable;
};

constexpr PhasePlan phasePlans[] = {
    {{0, 0, 0, 0}, 0, false, false},
    {{0, 0, 0, 0}, 1, true, true},
    {{1, 1, 0, 0}, 1, true, false},
    {{1, 1, 1, 0}, 1, true, false},
    {{1, 1, 1, 1}, 1, true, false},
};
constexpr int SINGLE_PHASE = 1;

void select_single_output(int controlPanel)
{
    int selected = 0;
    GetCtrlVal(controlPanel, CONTROL_SINGLE_PHASE, selected);
    // A selector value outside 1 to GENERATOR_OUTPUTS leaves phaseOutputOn as it was; selecting 3
    // switches on output index 2 alone.
    if (selected < 1 || selected > GENERATOR_OUTPUTS) return;
    for (int output = 0; output < GENERATOR_OUTPUTS; ++output) phaseOutputOn[output] = output == selected - 1;
}

void show_plan(const PhasePlan& plan, int measurePanel, int controlPanel)
{
    const int generators = GetCtrlArrayFromResourceID(measurePanel, MEASURE_GENERATOR_GROUP);
    SetCtrlArrayAttribute(generators, ATTR_CTRL_VISIBLE, plan.generatorsVisible);
    const int phaseGroup = GetCtrlArrayFromResourceID(controlPanel, CONTROL_PHASE_GROUP);
    // The phase controls are dimmed only for zero phases, the one plan whose pwmDriven is 0.
    SetCtrlArrayAttribute(phaseGroup, ATTR_DIMMED, !plan.pwmDriven);
    SetCtrlAttribute(controlPanel, CONTROL_SINGLE_PHASE, ATTR_DIMMED, !plan.singlePhaseUsable);
}

}  // namespace

int init_phase()
{
    const int phases = consigne.PHASE;
    if (phases < 0 || phases >= static_cast<int>(std::size(phasePlans))) return 0;
    const PhasePlan& plan = phasePlans[phases];
    const int measurePanel = benchConfig.panels[MEASURE].handle;
    const int controlPanel = benchConfig.panels[CONTROL].handle;
    if (phases == SINGLE_PHASE) {
        select_single_output(controlPanel);
    } else {
        for (int output = 0; output < GENERATOR_OUTPUTS; ++output) phaseOutputOn[output] = plan.outputOn[output];
    }
    pwmDriven = plan.pwmDriven;
    show_plan(plan, measurePanel, controlPanel);
    return 0;
}
