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
};

struct Phase {
    bool running = false;  // output on, pulse shape, gate level, burst started
    double duty = 0.0;     // percent
    double frequency = 0.0;  // Hz
};

// What the instruments impose on the converter.
struct Drive {
    double supplyVolt = 0, supplyCurrentLimit = 0;
    bool supplyOn = false;
    double loadVolt = 0, loadCurrent = 0;  // the voltage setting caps the output when above 0
    double loadPowerLimit = 0;             // W, 0 for none
    bool loadOn = false;
    std::array<Phase, 4> phases{};
};

struct Operating {
    double vin = 0, iin = 0, vout = 0, iout = 0;
};

Operating steady_state(const ConverterParams& params, const Drive& drive);
// Moves now toward target over dt seconds with the first-order time constant.
Operating settle(const Operating& now, const Operating& target, double dt, double tau);
double efficiency(const Operating& point);  // Pout / Pin, 0 without input power

}  // namespace sim
