// A simulated bench for tests: instruments driven by program lines, as a
// client would drive them, without sockets.
#pragma once

#include "sim/bench.h"
#include "sim/control.h"

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace simtest {

using sim::Slot;

// Wraps a sim::Bench with a clock; every line goes through bench_command at the current value of
// time, so a test moves time by setting the field between calls.
struct TestBench {
    sim::Bench bench;
    double time = 0;

    explicit TestBench(sim::BenchSetup setup = quiet_setup()) : bench(sim::make_bench(setup)) {}

    static sim::BenchSetup quiet_setup()
    {
        sim::BenchSetup setup = sim::default_setup();
        // With noise off, readings are exact, which lets tests compare values with EXPECT_EQ or
        // tight tolerances.
        setup.noise = 0;
        return setup;
    }

    std::string ask(Slot slot, std::string_view line) { return sim::bench_command(bench, slot, line, time).value_or("<none>"); }

    void send(Slot slot, std::initializer_list<std::string_view> lines)
    {
        // Replies are dropped, and every line is sent at the same time value.
        for (std::string_view line : lines)
            sim::bench_command(bench, slot, line, time);
    }

    std::string error(Slot slot) { return ask(slot, "SYST:ERR?"); }

    // What the application sends a generator at start-up, then the outputs named on.
    void set_up_generator(Slot slot, std::initializer_list<int> channelsOn)
    {
        // Afg takes its trigger from its timer; any other slot is told to take an external trigger
        // on the rising slope.
        send(slot, {"SOURce:ROSCillator:SOURce EXTernal", "SOURce1:FREQuency:CONCurrent ON",
                    slot == Slot::Afg ? "TRIGger:SEQuence:SOURce TIMer" : "TRIGger:SEQuence:SOURce EXTernal",
                    "TRIGger:SEQuence:SLOPe POSitive"});
        // Both channels get the same triggered, endless pulse burst: 5 V high, 0 V low, 5 % duty
        // and a 10 µs period, which is 100 kHz.
        for (int ch = 1; ch <= 2; ++ch) {
            std::string c = std::to_string(ch);
            send(slot, {"SOURce" + c + ":BURSt:MODE TRIGgered", "SOURce" + c + ":BURSt:NCYCles INFinity",
                        "SOURce" + c + ":BURSt:DELay 0.0ns", "SOURce" + c + ":BURSt:STATe ON",
                        "SOURce" + c + ":FUNCtion:SHAPe PULSe", "OUTPut" + c + ":IMPedance INFinity",
                        "SOURce" + c + ":VOLTage:LEVel:IMMediate:HIGH 5V", "SOURce" + c + ":VOLTage:LEVel:IMMediate:LOW 0V",
                        "SOURce" + c + ":PULSe:DCYCle 5.0", "SOURce" + c + ":PULSe:PERiod 1.0000E-05"});
        }
        for (int ch : channelsOn)
            send(slot, {"OUTPut" + std::to_string(ch) + ":STATe ON"});
    }

    // The converter at a fixed operating point: phases 1 to `phases` at `duty` percent, 100 kHz.
    void run_converter(double vin, double currentLimit, double duty, int phases, double loadCurrent, double loadVolt = 30)
    {
        set_up_generator(Slot::Afg, {1, 2});
        set_up_generator(Slot::Afg2, {1, 2});
        // Phases are numbered 0 to 3, two per generator: phases 0 and 1 are Afg outputs 1 and 2,
        // phases 2 and 3 are Afg2 outputs 1 and 2; with phases = 3 only Afg2's OUTPut2 is switched
        // off.
        for (int phase = phases; phase < 4; ++phase)
            send(phase < 2 ? Slot::Afg : Slot::Afg2, {"OUTPut" + std::to_string(phase % 2 + 1) + ":STATe OFF"});
        set_duty(duty);
        // Only Afg receives the immediate trigger.
        send(Slot::Afg, {"TRIGger:SEQuence:IMMediate"});
        // The supply gets its current limit and voltage before its output is switched on, and the
        // load its voltage and current before its input.
        send(Slot::Power, {"CURR " + number(currentLimit), "VOLT " + number(vin), "OUTP 1"});
        send(Slot::Load, {"VOLT " + number(loadVolt), "CURR " + number(loadCurrent), "INP 1"});
    }

    void set_duty(double duty)
    {
        // One line carries both channels, the second command rooted again with ";:".
        std::string line = "SOURce1:PULSe:DCYCle " + number(duty) + ";:SOURce2:PULSe:DCYCle " + number(duty);
        send(Slot::Afg, {line});
        send(Slot::Afg2, {line});
    }

    // The twelve numbers of a meter reading (NaN where an item is not a number).
    std::vector<double> read_meter()
    {
        std::vector<double> values;
        // The answer is split on commas, and strtod reads the leading number of each field.
        std::stringstream answer(ask(Slot::Pm, ":NUMERIC:NORMAL:VALUE?"));
        for (std::string field; std::getline(answer, field, ',');)
            values.push_back(std::strtod(field.c_str(), nullptr));
        return values;
    }

    static std::string number(double value)
    {
        char text[32];
        // Four decimals in exponent form: 12 becomes "1.2000E+01" and 0.5 becomes "5.0000E-01".
        std::snprintf(text, sizeof text, "%1.4E", value);
        return text;
    }
};

}  // namespace simtest
