#include "sim/converter.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

struct Stage {
    int phases = 0;
    double duty = 0;            // fraction, mean over the running phases
    double frequency = 0;       // Hz, mean over the running phases
    double resistance = 0;      // ohm, the running phases in parallel and the board
};

Stage running_stage(const ConverterParams& params, const Drive& drive)
{
    Stage stage;
    for (const Phase& phase : drive.phases) {
        if (!phase.running)
            continue;
        ++stage.phases;
        stage.duty += std::clamp(phase.duty, 0.0, 100.0) / 100.0;
        stage.frequency += phase.frequency;
    }
    if (stage.phases > 0) {
        stage.duty /= stage.phases;
        stage.frequency /= stage.phases;
        stage.resistance = params.phaseResistance / stage.phases + params.boardResistance;
    }
    return stage;
}

// The load's largest current: its own maximum and, when set, its power limit at that voltage.
double load_current_cap(const ConverterParams& params, const Drive& drive, double vout)
{
    double cap = params.loadMaxCurrent;
    if (drive.loadPowerLimit > 0 && vout > 0)
        cap = std::min(cap, drive.loadPowerLimit / vout);
    return cap;
}

// Output voltage and current for an open-circuit voltage behind a series resistance.
std::pair<double, double> output_point(const ConverterParams& params, const Drive& drive, double openVolt,
                                       double resistance)
{
    if (!drive.loadOn || drive.loadCurrent <= 0 || openVolt <= 0)
        return {std::max(openVolt, 0.0), 0.0};
    double set = std::min(drive.loadCurrent, load_current_cap(params, drive, openVolt));
    double knee = params.loadKneeVoltage;
    double vout = openVolt - set * resistance;
    double iout = set;
    if (vout < knee) {  // below the knee the load is a resistor of knee/set ohms
        vout = openVolt / (1.0 + set * resistance / knee);
        iout = set * vout / knee;
    }
    if (drive.loadVolt > 0 && vout > drive.loadVolt && resistance > 0) {
        double held = std::min((openVolt - drive.loadVolt) / resistance, load_current_cap(params, drive, drive.loadVolt));
        iout = std::max(held, iout);
        vout = openVolt - iout * resistance;
    }
    return {vout, iout};
}

Operating at_input_voltage(const ConverterParams& params, const Drive& drive, const Stage& stage, double vin)
{
    Operating point;
    point.vin = vin;
    if (vin <= 0)
        return point;
    point.iin = params.quiescentCurrent;
    if (stage.phases == 0)
        return point;
    auto [vout, iout] = output_point(params, drive, stage.duty * vin, stage.resistance);
    point.vout = vout;
    point.iout = iout;
    double perPhase = iout / stage.phases;
    double switching = stage.phases * 0.5 * params.switchingTime * stage.frequency * perPhase;
    double driving = stage.phases * params.driveCharge * stage.frequency;
    point.iin += stage.duty * iout + switching + driving;
    return point;
}

}  // namespace

Operating steady_state(const ConverterParams& params, const Drive& drive)
{
    if (!drive.supplyOn || drive.supplyVolt <= 0)
        return {};
    const Stage stage = running_stage(params, drive);
    Operating point = at_input_voltage(params, drive, stage, drive.supplyVolt);
    if (point.iin <= drive.supplyCurrentLimit)
        return point;
    // Current limit: the input current rises with the input voltage, so halve the interval.
    double low = 0, high = drive.supplyVolt;
    for (int i = 0; i < 60; ++i) {
        double mid = 0.5 * (low + high);
        if (at_input_voltage(params, drive, stage, mid).iin > drive.supplyCurrentLimit)
            high = mid;
        else
            low = mid;
    }
    point = at_input_voltage(params, drive, stage, low);
    point.iin = std::min(point.iin, drive.supplyCurrentLimit);
    return point;
}

Operating settle(const Operating& now, const Operating& target, double dt, double tau)
{
    if (tau <= 0 || dt >= 50 * tau)
        return target;
    double k = 1.0 - std::exp(-std::max(dt, 0.0) / tau);
    auto step = [k](double from, double to) { return from + (to - from) * k; };
    return {step(now.vin, target.vin), step(now.iin, target.iin), step(now.vout, target.vout),
            step(now.iout, target.iout)};
}

double efficiency(const Operating& point)
{
    double pin = point.vin * point.iin;
    return pin > 0 ? point.vout * point.iout / pin : 0.0;
}

}  // namespace sim
