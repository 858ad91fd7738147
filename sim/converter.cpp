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

Stage running_stage(const ConverterParams& params, const Drive& drive, double rise)
{
    const double warming = 1.0 + copperTempco * rise;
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
        stage.resistance = (params.phaseResistance / stage.phases + params.boardResistance) * warming;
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

Operating steady_state(const ConverterParams& params, const Drive& drive, double rise)
{
    if (!drive.supplyOn || drive.supplyVolt <= 0)
        return {};
    const Stage stage = running_stage(params, drive, rise);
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

double settle_value(double now, double target, double dt, double tau)
{
    if (tau <= 0 || dt >= 50 * tau)
        return target;
    return now + (target - now) * (1.0 - std::exp(-std::max(dt, 0.0) / tau));
}

double efficiency(const Operating& point)
{
    double pin = point.vin * point.iin;
    return pin > 0 ? point.vout * point.iout / pin : 0.0;
}

double losses(const Operating& point) { return point.vin * point.iin - point.vout * point.iout; }

namespace {

double thermal_target(const ConverterParams& params, const Operating& point)
{
    return params.thermalTau > 0 ? params.thermalResistance * std::max(losses(point), 0.0) : 0.0;
}

// The heatsink's share of the rise; none with one pole.
double sink_share(const ConverterParams& params) { return params.sinkTau > 0 ? params.sinkShare : 0.0; }

// True when every quantity of a point lies within the relative tolerance of the other's.
bool within(const Operating& point, const Operating& final, double tolerance)
{
    auto near = [tolerance](double value, double target) {
        return std::fabs(value - target) <= tolerance * std::fabs(target);
    };
    return near(point.vin * point.iin, final.vin * final.iin) && near(point.vout * point.iout, final.vout * final.iout) &&
           near(efficiency(point), efficiency(final));
}

}  // namespace

ConverterState advance_converter(const ConverterParams& params, const Drive& drive, const ConverterState& now,
                                 double dt)
{
    ConverterState next;
    next.point = settle(now.point, steady_state(params, drive, now.rise), dt, params.tau);
    const double target = thermal_target(params, now.point), share = sink_share(params);
    next.sinkRise = share > 0 ? settle_value(now.sinkRise, share * target, dt, params.sinkTau) : 0.0;
    next.rise = next.sinkRise +
                settle_value(now.rise - now.sinkRise, (1.0 - share) * target, dt, params.thermalTau);
    return next;
}

ConverterState final_state(const ConverterParams& params, const Drive& drive)
{
    // The rise is a fixed point of losses(rise) x thermalResistance; the
    // resistance's share of the losses is small, so a few rounds converge.
    ConverterState state;
    state.point = steady_state(params, drive);
    for (int round = 0; round < 100 && params.thermalTau > 0; ++round) {
        state.rise = thermal_target(params, state.point);
        state.sinkRise = sink_share(params) * state.rise;
        state.point = steady_state(params, drive, state.rise);
    }
    return state;
}

double settling_time(const ConverterParams& params, const Drive& drive, const ConverterState& from, double tolerance,
                     double horizon)
{
    const Operating final = final_state(params, drive).point;
    const double slowest = std::max({params.tau, params.thermalTau, params.sinkTau, 1e-3});
    const double dt = slowest / 2000;
    ConverterState state = from;
    double lastOutside = within(state.point, final, tolerance) ? -1 : 0;
    // Every response is first order, so once inside for a whole slowest time constant the point stays there.
    for (double t = dt; t <= horizon; t += dt) {
        state = advance_converter(params, drive, state, dt);
        if (!within(state.point, final, tolerance))
            lastOutside = t;
        else if (t - std::max(lastOutside, 0.0) > slowest)
            return lastOutside < 0 ? 0.0 : lastOutside;
    }
    return lastOutside < 0 ? 0.0 : -1;
}

}  // namespace sim
