// The set-point check of every point, through the power meter's readings.
#include "campaign/setpoint_check.h"

#include <cmath>
#include <string>

#include "campaign/campaign_run.h"
#include "campaign/stop_check.h"
#include "campaign/sweep.h"
#include "config/bench_file.h"
#include "instruments/load.h"
#include "instruments/power.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/log.h"

namespace {

struct Expectation {
    bool running = false;
    bool sentAgain = false;
    PointSetpoints point;
};
Expectation expected;

// False, with a line naming the instrument and what failed, when a
// set-point did not reach it: no point is taken at a set-point not sent.
bool delivered(const char* slotName, const Delivery& delivery)
{
    if (delivery.delivered) return true;
    save_LOGf("   ERROR %s set-point not taken: %s", slotName, delivery.why.c_str());
    note_campaign_stop(StopReason::InstrumentFault, std::string(slotName) + " did not take its set-point");
    return false;
}

// A reading outside its tolerance: which instrument should have made it.
struct Miss {
    const char* slot;
    const char* quantity;
    const char* unit;
    double set;
    double read;
    double tolerance;
};

bool outside(double read, double set, double tolerance) { return !(std::fabs(read - set) <= tolerance); }

bool find_miss(double vin, double iout, bool ioutJudged, Miss& miss)
{
    const PointSetpoints& point = expected.point;
    if (outside(vin, point.vin, setpointTolerances.vin)) {
        miss = {"POWER", "Vin", "V", point.vin, vin, setpointTolerances.vin};
        return true;
    }
    if (ioutJudged && point.ioutHeld && outside(iout, point.loadCurrent, setpointTolerances.iout)) {
        miss = {"LOAD", "Iout", "A", point.loadCurrent, iout, setpointTolerances.iout};
        return true;
    }
    return false;
}

}  // namespace

int send_point_setpoints(const PointSetpoints& point)
{
    if (!delivered("LOAD", cmd_load_confirmed(float(consigne.Vout_MAX), float(point.loadCurrent), 1))) return -1;
    if (wait_stopped(LOAD_SETTLING_SECONDS)) return 1;
    if (!delivered("POWER", cmd_power_confirmed(float(point.vin), float(consigne.Iin_MAX), 1))) return -1;
    return 0;
}

void expect_point_setpoints(const PointSetpoints& point) { expected = {true, false, point}; }

void forget_point_setpoints() { expected = {}; }

namespace {

SetpointVerdict judge(double vin, double iout, bool ioutJudged)
{
    Miss miss;
    // Without a power meter there is nothing to judge by: the readings are the ones it left.
    if (!expected.running || !slot_connected(PM) || !find_miss(vin, iout, ioutJudged, miss))
        return SetpointVerdict::Held;
    if (!expected.sentAgain) {
        expected.sentAgain = true;
        save_LOGf("   %s %s %.3f %s read for %.3f %s: set-points sent again", miss.slot, miss.quantity, miss.read,
                  miss.unit, miss.set, miss.unit);
        // A stop during the waits is seen at the caller's next check. The
        // supply, perhaps on a new connection, gets the load's time to take
        // its set-point again before the meter is read.
        if (send_point_setpoints(expected.point) < 0) return SetpointVerdict::NotHeld;
        wait_stopped(consigne.DELAY_CAL + LOAD_SETTLING_SECONDS);
        return SetpointVerdict::SentAgain;
    }
    save_LOGf("   ERROR %s %s set-point %.3f %s not held: PM read %.3f %s (tolerance %.3f %s)", miss.slot, miss.quantity,
              miss.set, miss.unit, miss.read, miss.unit, miss.tolerance, miss.unit);
    note_campaign_stop(StopReason::InstrumentFault, std::string(miss.slot) + " did not hold its " + miss.quantity +
                                                        " set-point");
    return SetpointVerdict::NotHeld;
}

}  // namespace

SetpointVerdict judge_setpoints(double vin, double iout) { return judge(vin, iout, true); }

SetpointVerdict judge_input_voltage(double vin) { return judge(vin, 0, false); }
