// The converter under test: a multi-phase synchronous buck between the DC
// supply and the electronic load, driven by up to four generator outputs.
//
// Output: the open-circuit voltage D x Vin minus the drop across the phases'
// resistance (in parallel) and the board's. Input: D x Iout plus the currents of the losses
// that grow with frequency (gate drive and core, switching) and the controller's
// quiescent current, so efficiency drops at light load and at high
// frequency and input voltage, and the conduction loss takes over at heavy load.
// The load sinks its set current while the output stays above a small knee
// voltage and acts as a resistor below it; its voltage setting caps the output
// (it then sinks what holding that voltage takes, up to its limits). When the
// input would draw more than the supply's current limit, the supply folds its
// voltage back until the input current equals the limit.
#pragma once

#include <array>

namespace sim {

struct ConverterParams {
    double phaseResistance = 0.045;   // ohm, switch plus inductor, per phase
    double boardResistance = 0.01;    // ohm, the output path all phases share
    double switchingTime = 120e-9;    // s, rise plus fall of one transition
    double driveCharge = 50e-9;       // C drawn from the input per cycle and phase (gate, core)
    double quiescentCurrent = 0.012;  // A drawn by the controller whenever the input is live
    double loadKneeVoltage = 0.2;     // V below which the load cannot hold its current
    double loadMaxCurrent = 60.0;     // A the load sinks at most
    double tau = 0.0;                 // s, first-order response; 0 settles at once
    // The conduction path warms with the losses: its temperature rise follows
    // thermalResistance x losses with its own first-order time constant, and
    // its resistance grows with it as copper's does. 0 for none.
    double thermalTau = 0.0;          // s
    double thermalResistance = 20.0;  // K per W of loss, board to ambient
    // A second, slower pole: a heatsink under the die. Its share of
    // thermalResistance warms with sinkTau, the rest (die to heatsink) with
    // thermalTau; the path's rise is the sum of the two. 0 for one pole.
    double sinkTau = 0.0;             // s
    double sinkShare = 0.5;           // of thermalResistance, heatsink to ambient
};

// Copper's resistance grows by this fraction per kelvin.
inline constexpr double copperTempco = 0.0039;

struct Phase {
    bool running = false;  // output on, pulse shape, gate level, burst started
    double duty = 0.0;     // percent
    double frequency = 0.0;  // Hz
    bool operator==(const Phase&) const = default;
};

// What the instruments impose on the converter.
struct Drive {
    double supplyVolt = 0, supplyCurrentLimit = 0;
    bool supplyOn = false;
    double loadVolt = 0, loadCurrent = 0;  // the voltage setting caps the output when above 0
    double loadPowerLimit = 0;             // W, 0 for none
    bool loadOn = false;
    std::array<Phase, 4> phases{};
    bool operator==(const Drive&) const = default;
};

struct Operating {
    double vin = 0, iin = 0, vout = 0, iout = 0;
};

// The electrical operating point with the conduction path `rise` kelvin above ambient.
Operating steady_state(const ConverterParams& params, const Drive& drive, double rise = 0.0);
// Moves now toward target over dt seconds with the first-order time constant.
Operating settle(const Operating& now, const Operating& target, double dt, double tau);
// The same for one quantity.
double settle_value(double now, double target, double dt, double tau);
double efficiency(const Operating& point);  // Pout / Pin, 0 without input power
double losses(const Operating& point);      // Pin - Pout, W

// The converter's state: its electrical point and the temperature rise of
// its conduction path.
struct ConverterState {
    Operating point;
    double rise = 0.0;      // K, of the conduction path (the die)
    double sinkRise = 0.0;  // K, of the heatsink, within rise; 0 with one pole
};

// Advances the converter over dt seconds under a fixed drive: the electrical
// point follows the target of the present temperature with tau, the
// temperature the present losses with thermalTau (and the heatsink's share
// of it with sinkTau).
ConverterState advance_converter(const ConverterParams& params, const Drive& drive, const ConverterState& now,
                                 double dt);
// Where the converter ends under a fixed drive: electrical and thermal equilibrium.
ConverterState final_state(const ConverterParams& params, const Drive& drive);
// Seconds from `from` until Pin, Pout and efficiency lie, and stay, within
// `tolerance` (relative) of the final state's; 0 when they do already, -1
// when not within `horizon` seconds.
double settling_time(const ConverterParams& params, const Drive& drive, const ConverterState& from, double tolerance,
                     double horizon);

}  // namespace sim
