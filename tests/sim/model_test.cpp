// The converter model, alone and as the instruments drive and read it.
#include "sim_bench.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace simtest;
using sim::Operating;

namespace {

struct OutputCase {
    double vin, duty;
    int phases;
    double loadCurrent;
    double vout;  // D x Vin less the drop across the phases in parallel (45 mOhm each) and the board (10 mOhm)
};

TEST(ConverterModel, OutputFollowsDutyInputAndLoad)
{
    const OutputCase cases[] = {
        {12, 50, 1, 2, 6.0 - 2 * 0.055},     {12, 50, 2, 2, 6.0 - 2 * 0.0325},
        {24, 25, 4, 10, 6.0 - 10 * 0.02125}, {40, 12.5, 2, 5, 5.0 - 5 * 0.0325},
        {12, 50, 1, 0, 6.0},                 {36, 80, 3, 1, 28.8 - 1 * 0.025},
    };
    for (const OutputCase& c : cases) {
        TestBench t;
        t.run_converter(c.vin, 20, c.duty, c.phases, c.loadCurrent);
        std::vector<double> reading = t.read_meter();  // start-up item list: URMS,1 IRMS,1 P,1 URMS,2 ...
        sim::advance(t.bench, t.time);
        const Operating& op = t.bench.now;
        SCOPED_TRACE(testing::Message() << c.vin << " V, " << c.duty << " %, " << c.phases << " phases, " << c.loadCurrent << " A");
        EXPECT_NEAR(op.vout, c.vout, 1e-9);
        EXPECT_NEAR(op.iout, c.loadCurrent, 1e-9);
        EXPECT_DOUBLE_EQ(op.vin, c.vin);
        EXPECT_GT(op.vin * op.iin, op.vout * op.iout);
        EXPECT_NEAR(reading[6 - 1], op.vout * op.iout, 1e-5 * (1 + op.vout * op.iout));  // P,2, five decimals
    }
}

TEST(ConverterModel, NothingFlowsWithoutSupplyOrPhases)
{
    TestBench t;
    t.run_converter(12, 5, 40, 2, 2);
    t.send(Slot::Power, {"OUTP 0"});
    sim::advance(t.bench, t.time);
    EXPECT_EQ(t.bench.now.vin, 0);
    EXPECT_EQ(t.bench.now.vout, 0);

    t.send(Slot::Power, {"OUTP 1"});
    t.send(Slot::Afg, {"OUTPut1:STATe OFF", "OUTPut2:STATe OFF"});
    sim::advance(t.bench, t.time);
    EXPECT_EQ(t.bench.now.vout, 0);
    EXPECT_EQ(t.bench.now.iout, 0);
    EXPECT_NEAR(t.bench.now.iin, t.bench.params.quiescentCurrent, 1e-12);
}

// Efficiency with the duty that gives vout at that load.
double efficiency_at(double vin, double vout, double iout, int phases, double frequency)
{
    const sim::ConverterParams params;
    const double duty = (vout + iout * (params.phaseResistance / phases + params.boardResistance)) / vin * 100;
    sim::Drive drive;
    drive.supplyVolt = vin;
    drive.supplyCurrentLimit = 100;
    drive.supplyOn = true;
    drive.loadCurrent = iout;
    drive.loadOn = true;
    for (int p = 0; p < phases; ++p)
        drive.phases[p] = {true, duty, frequency};
    const Operating op = sim::steady_state(params, drive);
    EXPECT_NEAR(op.vout, vout, 1e-9);
    return sim::efficiency(op);
}

TEST(ConverterModel, EfficiencyIsRealisticAndVariesWithLoad)
{
    for (double vin : {12.0, 24.0, 48.0})
        for (double vout : {3.3, 5.0, 12.0})
            for (int phases : {1, 2, 4})
                for (double perPhase : {1.0, 2.5, 5.0, 10.0}) {
                    if (vout >= vin)
                        continue;
                    double eta = efficiency_at(vin, vout, perPhase * phases, phases, 100e3);
                    SCOPED_TRACE(testing::Message() << vin << " V to " << vout << " V, " << phases << " x " << perPhase << " A");
                    EXPECT_GT(eta, 0.70);
                    EXPECT_LT(eta, 0.97);
                }
    // Light load loses to the fixed losses, heavy load to conduction: a peak in between.
    const double light = efficiency_at(12, 5, 0.5, 1, 100e3), mid = efficiency_at(12, 5, 3, 1, 100e3),
                 heavy = efficiency_at(12, 5, 10, 1, 100e3);
    EXPECT_LT(light, mid - 0.02);
    EXPECT_LT(heavy, mid - 0.02);
    // Switching losses grow with frequency.
    EXPECT_LT(efficiency_at(48, 5, 5, 1, 500e3), efficiency_at(48, 5, 5, 1, 100e3) - 0.02);
}

TEST(ConverterModel, SupplyCurrentLimitFoldsTheInputBack)
{
    TestBench t;
    t.run_converter(12, 10, 50, 1, 4);  // about 2.1 A drawn
    sim::advance(t.bench, t.time);
    const Operating free = t.bench.now;
    ASSERT_GT(free.iin, 1.5);

    t.send(Slot::Power, {"CURR 1.00E+00"});
    sim::advance(t.bench, t.time);
    const Operating limited = t.bench.now;
    EXPECT_NEAR(limited.iin, 1.0, 1e-6);
    EXPECT_LT(limited.vin, 0.9 * free.vin);
    EXPECT_LT(limited.vout, 0.9 * free.vout);
    EXPECT_LT(limited.iout, free.iout);

    t.send(Slot::Power, {"CURR 1.00E+01"});
    sim::advance(t.bench, t.time);
    EXPECT_NEAR(t.bench.now.vin, 12, 1e-9);
}

TEST(ConverterModel, LoadVoltageSettingCapsTheOutput)
{
    TestBench t;
    t.run_converter(12, 20, 50, 1, 1, 5.5);  // 6 V open circuit against a 5.5 V limit
    sim::advance(t.bench, t.time);
    EXPECT_NEAR(t.bench.now.vout, 5.5, 1e-9);
    EXPECT_GT(t.bench.now.iout, 1.0);  // the load sinks what holding 5.5 V takes
}

TEST(ConverterModel, FirstOrderResponseWithTimeConstant)
{
    sim::BenchSetup setup = TestBench::quiet_setup();
    setup.params.tau = 0.1;
    TestBench t(setup);
    t.run_converter(12, 20, 50, 1, 0);
    sim::advance(t.bench, t.time);
    EXPECT_NEAR(t.bench.now.vout, 0, 1e-12);  // nothing has moved yet at t = 0
    sim::advance(t.bench, 0.1);
    EXPECT_NEAR(t.bench.now.vout, 6.0 * (1 - std::exp(-1.0)), 1e-9);
    sim::advance(t.bench, 10);
    EXPECT_NEAR(t.bench.now.vout, 6.0, 1e-9);
}

TEST(ConverterModel, NoiseIsSmallSeededAndOptional)
{
    auto readings = [](double noise, unsigned seed) {
        sim::BenchSetup setup = TestBench::quiet_setup();
        setup.noise = noise;
        setup.seed = seed;
        TestBench t(setup);
        t.run_converter(12, 20, 50, 1, 2);
        std::vector<double> all;
        for (int i = 0; i < 50; ++i)
            all.push_back(t.read_meter()[3]);  // URMS,2
        return all;
    };
    const auto exact = readings(0, 1);
    for (double v : exact)
        EXPECT_EQ(v, exact.front());
    const auto noisy = readings(0.001, 7);
    EXPECT_EQ(noisy, readings(0.001, 7));
    EXPECT_NE(noisy, readings(0.001, 8));
    for (double v : noisy)
        EXPECT_NEAR(v, exact.front(), 0.005 * exact.front());
}

// The losses warm the conduction path with their own time constant: the
// efficiency falls from its cold value to the equilibrium the model names, and
// the settling time it gives for a tolerance is when it gets there for good.
TEST(ConverterModel, ThermalDriftSettlesWhenTheModelSays)
{
    sim::BenchSetup setup = TestBench::quiet_setup();
    setup.params.tau = 0.05;
    setup.params.thermalTau = 20;
    TestBench t(setup);
    t.run_converter(12, 20, 50, 4, 10);
    sim::advance(t.bench, t.time);
    const sim::ConverterState final = sim::final_state(t.bench.params, t.bench.drive);
    EXPECT_GT(final.rise, 10);
    const double coldEfficiency = sim::efficiency(sim::steady_state(t.bench.params, t.bench.drive));
    EXPECT_LT(sim::efficiency(final.point), coldEfficiency - 0.003);  // warm copper loses more

    const double loose = sim::settling_time(t.bench.params, t.bench.drive, t.bench.atChange, 0.002, 1000);
    const double tight = sim::settling_time(t.bench.params, t.bench.drive, t.bench.atChange, 0.0005, 1000);
    EXPECT_GT(loose, 5);
    EXPECT_GT(tight, loose + 10);
    const double finalEfficiency = sim::efficiency(final.point);
    sim::advance(t.bench, t.bench.changedAt + loose * 0.8);
    EXPECT_GT(std::fabs(sim::efficiency(t.bench.now) - finalEfficiency), 0.002 * finalEfficiency);
    sim::advance(t.bench, t.bench.changedAt + loose * 1.01);
    EXPECT_LE(std::fabs(sim::efficiency(t.bench.now) - finalEfficiency), 0.002 * finalEfficiency);
    EXPECT_NEAR(sim::efficiency(t.bench.now), finalEfficiency, 0.002);
}

// The meter's readings change once per update interval; a frozen meter never again.
TEST(ConverterModel, MeterUpdatesOncePerIntervalAndCanFreeze)
{
    sim::BenchSetup setup = TestBench::quiet_setup();
    setup.noise = 0.001;
    setup.updateInterval = 0.5;
    TestBench t(setup);
    t.run_converter(12, 20, 50, 1, 2);
    const double first = t.read_meter()[3];
    t.time = 0.3;
    EXPECT_EQ(t.read_meter()[3], first);
    t.time = 0.6;
    const double second = t.read_meter()[3];
    EXPECT_NE(second, first);
    t.bench.meter.frozen = true;
    for (double time : {1.1, 2.2, 30.0}) {
        t.time = time;
        EXPECT_EQ(t.read_meter()[3], second);
    }
}

// The regulation law of the application, scripted against the bench: Kp 2 and
// Ki 0.5 in percent of duty per volt, duty recomputed from scratch each reading.
TEST(ConverterModel, PiRegulationConvergesToFiveVoltsFromTwelve)
{
    sim::BenchSetup setup = TestBench::quiet_setup();
    setup.noise = 0.0002;
    TestBench t(setup);
    t.run_converter(12, 5, 1.0, 2, 2, 10);
    t.send(Slot::Pm, {":NUM:ITEM1 UDC,2;:NUM:ITEM2 IDC,1;:NUM:ITEM3 P,1"});
    const double target = 5.0, kp = 2.0, ki = 0.5;
    double errorSum = 0, vout = 0;
    int iterations = 0;
    for (bool settled = false; !settled && iterations < 1000; ++iterations) {
        vout = t.read_meter()[0];
        const double e = target - vout;
        errorSum = std::max(0.0, errorSum + e);
        const double duty = std::max(1.0, ki * errorSum + kp * e);
        ASSERT_LT(duty, 90.0);
        t.set_duty(duty);
        settled = std::fabs(e / target * 100) < 1.0;
    }
    EXPECT_LT(iterations, 100);
    EXPECT_NEAR(vout, target, 0.01 * target);
}

}  // namespace
