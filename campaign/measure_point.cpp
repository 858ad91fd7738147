// Acquisition of one operating point, its limit checks and its error bounds.
#include "campaign/measure_point.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "campaign/campaign_run.h"
#include "campaign/setpoint_check.h"
#include "campaign/stop_check.h"
#include "instruments/pm.h"
#include "instruments/pm_range.h"
#include "instruments/slot.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

MeasurePoint measurePoint = {};

namespace {

// The power meter's accuracy: of the reading, of the range, and of the product
// of an element's two ranges for its power; all in percent.
constexpr double READING_ACCURACY = 0.05;
constexpr double RANGE_ACCURACY = 0.05;
constexpr double POWER_RANGE_ACCURACY = 0.1;

struct Display {
    Ctrl control;
    double MeasurePoint::*field;
};

constexpr Display mainDisplays[] = {
    {MEASURE_VIN, &MeasurePoint::Vin},   {MEASURE_IIN, &MeasurePoint::Iin},   {MEASURE_PIN, &MeasurePoint::Pin},
    {MEASURE_VOUT, &MeasurePoint::Vout}, {MEASURE_IOUT, &MeasurePoint::Iout}, {MEASURE_POUT, &MeasurePoint::Pout},
};

struct AuxiliaryDisplay {
    Ctrl control;
    double MeasurePoint::*field;
    int32_t BenchConfig::*enable;
};

constexpr AuxiliaryDisplay auxiliaryDisplays[] = {
    {MEASURE_V3, &MeasurePoint::V3, &BenchConfig::m_V3}, {MEASURE_V4, &MeasurePoint::V4, &BenchConfig::m_V4},
    {MEASURE_I3, &MeasurePoint::I3, &BenchConfig::m_I3}, {MEASURE_I4, &MeasurePoint::I4, &BenchConfig::m_I4},
    {MEASURE_P3, &MeasurePoint::P3, &BenchConfig::m_P3}, {MEASURE_P4, &MeasurePoint::P4, &BenchConfig::m_P4},
};

// A bound is a width: it grows with the reading's magnitude whatever its sign.
double reading_bound(double reading, double range)
{
    return std::fabs(reading) * READING_ACCURACY / 100 + std::fabs(range) * RANGE_ACCURACY / 100;
}

double power_bound(double power, double voltageRange, double currentRange)
{
    return std::fabs(power) * READING_ACCURACY / 100 +
           std::fabs(voltageRange) * POWER_RANGE_ACCURACY * std::fabs(currentRange) / 100;
}

// The efficiency with the most output over the least input. When the input's
// bound reaches the input itself the least input is 0 or below, and nothing
// bounds the efficiency from above.
double upper_efficiency(const MeasurePoint& p)
{
    const double leastInput = p.Pin - p.ErrPin;
    if (!(leastInput > 0)) return std::numeric_limits<double>::infinity();
    return ((p.Pout + p.ErrPout) / leastInput) * 100;
}

// The efficiency with the least output over the most input. Where the input's
// bound alone takes it below 0 % (a light load on a large range), it stops at
// 0: no converter gives back less than nothing, and a bound below means no
// more than an infinite upper one. A reading whose efficiency is itself
// negative keeps its bound.
double lower_efficiency(const MeasurePoint& p)
{
    const double lower = ((p.Pout - p.ErrPout) / (p.Pin + p.ErrPin)) * 100;
    const bool negativeReading = p.Pout / p.Pin < 0;
    return lower < 0 && !negativeReading ? 0 : lower;
}

std::string limit_words(const char* reading, double value, double limit, const char* unit)
{
    char words[128];
    std::snprintf(words, sizeof words, "%s %.2f %s reached its limit %.2f %s", reading, value, unit, limit, unit);
    return words;
}

}  // namespace

void show_measure_point(const MeasurePoint& point)
{
    const int panel = benchConfig.panels[MEASURE].handle;
    for (const Display& display : mainDisplays) SetCtrlVal(panel, display.control, point.*display.field);
    for (const AuxiliaryDisplay& display : auxiliaryDisplays)
        if (benchConfig.*display.enable) SetCtrlVal(panel, display.control, point.*display.field);
    SetCtrlVal(panel, MEASURE_EFFICIENCY, point.Efficiency);
}

void clear_measure_readings()
{
    const int panel = benchConfig.panels[MEASURE].handle;
    for (const Display& display : mainDisplays) SetCtrlVal(panel, display.control, "");
    for (const AuxiliaryDisplay& display : auxiliaryDisplays) SetCtrlVal(panel, display.control, "");
    SetCtrlVal(panel, MEASURE_EFFICIENCY, "");
}

bool output_voltage_at_limit(double vout)
{
    if (!(vout >= consigne.Vout_MAX)) return false;
    save_LOGf("   ERROR Vout(%2.2f)>=%2.2f", vout, consigne.Vout_MAX);
    note_campaign_stop(StopReason::Limit, limit_words("Vout", vout, consigne.Vout_MAX, "V"));
    return true;
}

namespace {

// A limit reached stops the campaign at its next check; a reading that is not
// a number compares false and raises nothing.
void check_limits(const MeasurePoint& point)
{
    if (point.Iin >= consigne.Iin_MAX) {
        save_LOGf("   ERROR Iin(%2.2f)>=%2.2f", point.Iin, consigne.Iin_MAX);
        note_campaign_stop(StopReason::Limit, limit_words("Iin", point.Iin, consigne.Iin_MAX, "A"));
    }
    output_voltage_at_limit(point.Vout);
}

// The readings a point is judged on: the input and output elements always,
// an auxiliary one when its channel is shown and saved.
struct JudgedReading {
    const char* name;
    double MeasurePoint::*field;
    MeterQuantity quantity;
    int32_t BenchConfig::*enable;  // null: always judged
};

constexpr JudgedReading judgedReadings[] = {
    {"Vin", &MeasurePoint::Vin, MeterQuantity::Voltage, nullptr},
    {"Iin", &MeasurePoint::Iin, MeterQuantity::Current, nullptr},
    {"Pin", &MeasurePoint::Pin, MeterQuantity::Power, nullptr},
    {"Vout", &MeasurePoint::Vout, MeterQuantity::Voltage, nullptr},
    {"Iout", &MeasurePoint::Iout, MeterQuantity::Current, nullptr},
    {"Pout", &MeasurePoint::Pout, MeterQuantity::Power, nullptr},
    {"V3", &MeasurePoint::V3, MeterQuantity::Voltage, &BenchConfig::m_V3},
    {"V4", &MeasurePoint::V4, MeterQuantity::Voltage, &BenchConfig::m_V4},
    {"I3", &MeasurePoint::I3, MeterQuantity::Current, &BenchConfig::m_I3},
    {"I4", &MeasurePoint::I4, MeterQuantity::Current, &BenchConfig::m_I4},
    {"P3", &MeasurePoint::P3, MeterQuantity::Power, &BenchConfig::m_P3},
    {"P4", &MeasurePoint::P4, MeterQuantity::Power, &BenchConfig::m_P4},
};

// False, with one line naming the first reading that is none (over range,
// not a number, beyond every range of the meter): such a point is not kept.
bool readings_measured(const MeasurePoint& point)
{
    for (const JudgedReading& judged : judgedReadings) {
        if (judged.enable && !(benchConfig.*judged.enable)) continue;
        const double value = point.*judged.field;
        if (within_meter_reach(judged.quantity, value)) continue;
        save_LOGf("   ERROR PM %s(%g): %s", judged.name, value, pm_reading_fault(PM_NOT_A_MEASUREMENT));
        return false;
    }
    return true;
}

}  // namespace

void note_meter_failure(PmReading reading)
{
    if (reading == PM_STOPPED) {
        stopRequested = 1;  // the stop that ended the wait gave its reason
        return;
    }
    if (reading == PM_NO_DATA)
        note_campaign_stop(StopReason::SilentMeter, "the power meter gave no data");
    else
        note_campaign_stop(StopReason::InstrumentFault, std::string("PM: ") + pm_reading_fault(reading));
}

namespace {

// Reads the twelve values and the four ranges into the point; 0 when read, 1
// on a stop, -1 when the meter failed or a reading is none (logged, the
// campaign stopped).
int acquire(MeasurePoint& point)
{
    PmReading reading = read_PM_YOKOGAWA(point.Vout, point.Iin, point.Pin, point.Vin, point.Iout, point.Pout,
                                         point.V3, point.V4, point.I3, point.I4, point.P3, point.P4);
    if (reading == PM_READ) reading = read_Cal_PM_YOKOGAWA(point.CalVin, point.CalIin, point.CalVout, point.CalIout);
    if (reading == PM_STOPPED) return 1;
    if (reading != PM_READ) {
        save_LOGf("   ERROR PM point: %s", pm_reading_fault(reading));
        note_meter_failure(reading);
        return -1;
    }
    if (!readings_measured(point)) {
        note_campaign_stop(StopReason::InstrumentFault, std::string("PM reading: ") + pm_reading_fault(PM_NOT_A_MEASUREMENT));
        return -1;
    }
    return 0;
}

// A protection limit reached: the point is kept and its limit stops the
// campaign, whatever the instruments held (a supply held at Iin_MAX sags).
bool limit_reached(const MeasurePoint& point)
{
    return point.Iin >= consigne.Iin_MAX || point.Vout >= consigne.Vout_MAX;
}

// Acquires the point until its readings show the set-points held: once more
// after the set-points were sent again. 0, 1 on a stop, -1 on a failure.
int acquire_at_setpoints(MeasurePoint& point)
{
    for (;;) {
        if (const int acquired = acquire(point); acquired != 0) return acquired;
        if (limit_reached(point)) return 0;
        switch (judge_setpoints(point.Vin, point.Iout)) {
        case SetpointVerdict::Held: return 0;
        case SetpointVerdict::NotHeld: return -1;
        case SetpointVerdict::SentAgain:
            if (stop_pending()) return 1;
            break;
        }
    }
}

// False, with its line, for a point no running converter gives: no input
// power, or an efficiency that is not a number. Such a point is not kept.
// Without a power meter the point holds what an earlier one left: not judged.
bool converter_running(const MeasurePoint& point)
{
    if (!slot_connected(PM)) return true;
    const char* fault = nullptr;
    if (point.Pin == 0 || !std::isfinite(point.Pin))
        fault = "no input power";
    else if (std::isnan(point.Efficiency))
        fault = "efficiency not a number";
    if (!fault) return true;
    save_LOGf("   ERROR PM Pin(%g) Pout(%g): %s, no converter running", point.Pin, point.Pout, fault);
    note_campaign_stop(StopReason::InstrumentFault, std::string("PM reading: ") + fault);
    return false;
}

}  // namespace

int fnct_measure_PM()
{
    MeasurePoint& point = measurePoint;
    if (const int acquired = acquire_at_setpoints(point); acquired != 0) return acquired;
    point.Efficiency = (point.Pout / point.Pin) * 100;
    if (!converter_running(point)) return -1;
    compute_error_bounds(point);  // the plot draws them whether the point is saved or not
    show_measure_point(point);
    check_limits(point);
    return 0;
}

void compute_error_bounds(MeasurePoint& point)
{
    point.ErrVin = reading_bound(point.Vin, point.CalVin);
    point.ErrVout = reading_bound(point.Vout, point.CalVout);
    point.ErrIin = reading_bound(point.Iin, point.CalIin);
    point.ErrIout = reading_bound(point.Iout, point.CalIout);
    point.ErrPin = power_bound(point.Pin, point.CalVin, point.CalIin);
    point.ErrPout = power_bound(point.Pout, point.CalVout, point.CalIout);
    // The columns' names are the other way round from what they hold: ErrMax the lower bound, ErrMin the upper.
    point.ErrMaxEfficiency = lower_efficiency(point);
    point.ErrMinEfficiency = upper_efficiency(point);
}

int fnct_cal_err()
{
    compute_error_bounds(measurePoint);
    return 0;
}
