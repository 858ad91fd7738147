// The output regulation: the PI law on the duty cycle, the settling wait and
// the acquisition of a regulated point.
#include "campaign/regulation.h"

#include <cmath>
#include <cstdint>

#include "campaign/clock.h"
#include "campaign/measure_point.h"
#include "campaign/outputs.h"
#include "campaign/stop_check.h"
#include "instruments/afg.h"
#include "instruments/pm.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

constexpr double MIN_DUTY = 1.0;  // percent
// The settling wait polls the operator's events; a short pause between polls
// keeps it from spinning a core while a Stop still lands at once.
constexpr double SETTLING_POLL_SECONDS = 0.02;

int measure_panel() { return benchConfig.panels[MEASURE].handle; }

void dim_regulation_group(int dimmed)
{
    SetCtrlArrayAttribute(GetCtrlArrayFromResourceID(measure_panel(), MEASURE_REGULATION_GROUP), ATTR_DIMMED, dimmed);
}

// Starts the pulse trains: the first output's duty, the outputs of the plan, the trigger.
void start_generators()
{
    cmd_AFG_pwm(AFG, 1, pwmDuty);
    for (int i = 0; i < GENERATOR_OUTPUTS; ++i)
        cmd_AFG_out(generatorOutputs[i].slot, generatorOutputs[i].channel, phaseOutputOn[i]);
    cmd_AFG_trig(AFG);
}

// 0 once converged; 1 on a stop; -2 over PWM_MAX.
int regulate()
{
    RegulationState state{pwmDuty, errorSum};
    double volt = 0.0;  // the reading a meter that is not connected leaves
    for (;;) {
        if (stop_requested_now()) return 1;
        read_PM_volt(volt);
        const RegulationStep step = regulation_step(state, consigne, VoutSet, volt);
        pwmDuty = state.duty;
        errorSum = state.errorSum;
        if (step.verdict == RegulationVerdict::OverMaximum) {
            save_LOGf("   ERROR PWM(%2.2f)>%2.2f", pwmDuty, consigne.PWM_MAX);
            save_LOGf("   and Vout(%2.2fV)>VoutSet(%2.2fV)", volt, VoutSet);
            return -2;
        }
        if (step.raisedToMinimum) save_LOGf("   ERROR PWM(%2.2f)<%2.2f", step.demandedDuty, MIN_DUTY);
        cmd_AFG_pwm_ALL(pwmDuty);
        if (step.verdict == RegulationVerdict::Converged) return 0;
    }
}

// Ticks are whole seconds counted from t0, compared unsigned: a negative
// DELAY waits until a stop.
bool settled(int32_t t0)
{
    return uint32_t(elapsedSeconds - t0) >= uint32_t(consigne.DELAY);
}

}  // namespace

RegulationStep regulation_step(RegulationState& state, const Consigne& setpoints, double target, double reading)
{
    const double error = target - reading;
    const double proportional = setpoints.Kp * error;
    state.errorSum += error;
    if (state.errorSum < 0) state.errorSum = 0;
    state.duty = setpoints.Ki * state.errorSum + proportional;
    RegulationStep step{RegulationVerdict::GoOn, false, state.duty};
    if (state.duty > setpoints.PWM_MAX) {
        step.verdict = RegulationVerdict::OverMaximum;
        return step;
    }
    if (state.duty < MIN_DUTY) {
        state.duty = MIN_DUTY;
        step.raisedToMinimum = true;
    }
    // A relative error that is not a number (target and reading both 0) ends the loop.
    const double relativeError = std::fabs((target - reading) / target * 100);
    if (!(relativeError >= setpoints.ACCURACY)) step.verdict = RegulationVerdict::Converged;
    return step;
}

int fnct_PID()
{
    start_generators();
    const int32_t t0 = elapsedSeconds;
    dim_regulation_group(1);
    if (consigne.Mode_Iout == MODE_IOUT || consigne.Mode_Iout == MODE_POUT) {
        const int regulated = regulate();
        if (regulated != 0) return regulated;
    } else {
        cmd_AFG_pwm_ALL(pwmDuty);
    }
    for (;;) {
        if (stop_requested_now()) return 1;
        if (settled(t0)) break;
        Delay(SETTLING_POLL_SECONDS);
    }
    fnct_measure_PM();
    dim_regulation_group(0);
    return 0;
}
