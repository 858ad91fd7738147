// The output regulation: the PI law on the duty cycle, the settling wait and
// the acquisition of a regulated point.
#include "campaign/regulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "campaign/campaign_run.h"
#include "campaign/clock.h"
#include "campaign/measure_point.h"
#include "campaign/outputs.h"
#include "campaign/setpoint_check.h"
#include "campaign/settle.h"
#include "campaign/stop_check.h"
#include "config/xml_file.h"
#include "instruments/afg.h"
#include "instruments/pm.h"
#include "model/campaign_state.h"
#include "toolkit/log.h"

namespace {

constexpr double MIN_DUTY = 1.0;  // percent
// The settling wait polls the operator's events; a short pause between polls
// keeps it from spinning a core while a Stop still lands at once.
constexpr double SETTLING_POLL_SECONDS = 0.02;

constexpr int GENERATORS[] = {AFG, AFG_2};

// False, with a line naming the generator and the command, when a command to
// a generator did not go out (the driver had sent it again on a new
// connection where it could).
bool generator_commands_went_out()
{
    for (int generator : GENERATORS) {
        std::string lost;
        if (!take_lost_command(generator, lost)) continue;
        save_LOGf("   ERROR %s %s", slotKeyNames[generator], lost.c_str());
        note_campaign_stop(StopReason::InstrumentFault, std::string(slotKeyNames[generator]) + " " + lost);
        return false;
    }
    return true;
}

// Starts the pulse trains: the first output's duty, the outputs of the plan,
// the trigger. False when a command did not go out.
bool start_generators()
{
    std::string earlier;  // a loss before this point is not its own
    for (int generator : GENERATORS) take_lost_command(generator, earlier);
    cmd_AFG_pwm(AFG, 1, pwmDuty);
    for (int i = 0; i < GENERATOR_OUTPUTS; ++i)
        cmd_AFG_out(generatorOutputs[i].slot, generatorOutputs[i].channel, phaseOutputOn[i]);
    cmd_AFG_trig(AFG);
    return generator_commands_went_out();
}

// A generator whose profile gives a confirmation is asked once per point
// whether it runs the outputs of the plan at the duty sent (the built-in
// ones give none: the meter's readings judge the point). A command that did
// not go out is seen here too. False, with the line logged, when one does not.
bool generators_confirmed()
{
    for (int generator : GENERATORS) {
        const int first = generator == AFG ? 0 : CHANNELS_PER_GENERATOR;
        const int outputsOn[CHANNELS_PER_GENERATOR] = {phaseOutputOn[first], phaseOutputOn[first + 1]};
        const ConfirmResult result = confirm_AFG(generator, outputsOn, pwmDuty);
        if (result.confirmation == Confirmation::Confirmed) continue;
        save_LOGf("   ERROR %s outputs and duty not confirmed: %s", slotKeyNames[generator], result.why.c_str());
        note_campaign_stop(StopReason::InstrumentFault,
                           std::string(slotKeyNames[generator]) + " outputs and duty not confirmed");
        return false;
    }
    return true;
}

// Logs why a reading of the output voltage failed; the no-data line is the meter's own.
void log_failed_reading(PmReading reading, double volt)
{
    if (reading == PM_NOT_A_MEASUREMENT)
        save_LOGf("   ERROR PM Vout(%g): %s", volt, pm_reading_fault(reading));
    else if (reading != PM_NO_DATA)
        save_LOGf("   ERROR PM Vout: %s", pm_reading_fault(reading));
}

// 0 once converged; 1 on a stop or Vout_MAX reached; -2 over PWM_MAX; -3 when a reading or a
// duty command failed. A failed reading never moves the duty.
int regulate()
{
    RegulationState state{pwmDuty, errorSum};
    double volt = 0.0;  // the reading a meter that is not connected leaves
    double vin = VinSet;
    double iin = 0;
    int zeroReadings = 0;  // readings of exactly 0 V in a row
    for (;;) {
        if (stop_requested_now()) return 1;
        const PmReading reading = read_PM_volt(volt, &vin, &iin);
        if (reading == PM_STOPPED) return 1;
        if (reading != PM_READ) {
            log_failed_reading(reading, volt);
            note_meter_failure(reading);
            return -3;
        }
        // A supply that does not hold its voltage is named before the duty
        // climbs after an output it cannot give; one held at Iin_MAX sags by
        // design, and the limit is judged where the point is acquired.
        const SetpointVerdict held = iin >= consigne.Iin_MAX ? SetpointVerdict::Held : judge_input_voltage(vin);
        if (held == SetpointVerdict::NotHeld) return -3;
        if (held == SetpointVerdict::SentAgain) continue;
        // The output's protection limit holds while regulating too: a duty
        // at its minimum cannot bring an output above it down.
        if (output_voltage_at_limit(volt)) return 1;
        zeroReadings = volt == 0.0 ? zeroReadings + 1 : 0;
        const RegulationStep step = regulation_step(state, consigne, VoutSet, volt);
        pwmDuty = state.duty;
        errorSum = state.errorSum;
        if (step.verdict == RegulationVerdict::OverMaximum) {
            save_LOGf("   ERROR PWM(%2.2f)>%2.2f", pwmDuty, consigne.PWM_MAX);
            save_LOGf("   and Vout(%2.2fV)>VoutSet(%2.2fV)", volt, VoutSet);
            // The converter gave nothing while the duty climbed: say so.
            if (zeroReadings > 0) save_LOGf("   and PM read Vout 0 V %d times running", zeroReadings);
            char words[96];
            std::snprintf(words, sizeof words, "duty %.2f %% above PWM_MAX %.2f %%", pwmDuty, consigne.PWM_MAX);
            note_campaign_stop(StopReason::Regulation, words);
            return -2;
        }
        if (step.raisedToMinimum) {
            save_LOGf("   ERROR PWM(%2.2f)<%2.2f", step.demandedDuty, MIN_DUTY);
            raise_campaign_alarm(format_c("the regulation asked for a duty below %.2f %%, held there (see the log)", MIN_DUTY));
        }
        cmd_AFG_pwm_ALL(pwmDuty);
        if (!generator_commands_went_out()) return -3;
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
    if (!start_generators()) return -3;
    const int32_t t0 = elapsedSeconds;
    if (consigne.Mode_Iout == MODE_IOUT || consigne.Mode_Iout == MODE_POUT) {
        const int regulated = regulate();
        if (regulated != 0) return regulated;
    } else {
        cmd_AFG_pwm_ALL(pwmDuty);
        if (!generator_commands_went_out()) return -3;
    }
    if (!generators_confirmed()) return -3;
    if (settle_mode_on(consigne)) {
        // What is left of DELAY since t0 is the cap.
        const int waited = wait_until_settled(std::max(consigne.DELAY - (elapsedSeconds - t0), 0));
        if (waited != 0) return waited > 0 ? 1 : -3;
    }
    for (;;) {
        if (stop_requested_now()) return 1;
        if (settle_mode_on(consigne) || settled(t0)) break;
        Delay(SETTLING_POLL_SECONDS);
    }
    const int measured = fnct_measure_PM();
    if (measured != 0) return measured > 0 ? 1 : -3;
    return 0;
}
