// Instrument faults against benchsim, one row each: the fault, when it
// strikes, and how the campaign must end. A fault that loses data stops the
// campaign with one line naming the instrument, the bench off within a
// second, no row at a set-point that was not sent; a fault the program can
// ride out (a connection the instrument closed between commands, a command
// sent again on a new connection) leaves every row at its own set-point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "campaign/campaign_run.h"
#include "campaign/sweep.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"

using Commands = std::vector<std::string>;

namespace {

enum class Strike {
    AtStart,          // armed before Start: the first exchange of its kind meets it
    AfterFirstPoint,  // armed once the first point is saved: the second point meets it
};

enum class Drive {
    Regulated,  // four phases: the meter's Vout readings drive the duty
    Plain,      // no phase: each point is one acquisition after its waits
};

struct FaultRow {
    const char* name;
    Drive drive;
    Strike strike;
    const char* slot;                   // the faulty instrument
    std::vector<std::string> controls;  // benchsim control lines that play the fault
    const char* silentSlot;             // an instrument that takes bytes without executing them, or null
    const char* causeLine;              // the start of the one line naming the cause; null: the campaign rides it out
};

const FaultRow faultRows[] = {
    // The meter while it regulates.
    {"RegulationInf", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"READING INF 1000000"}, nullptr, "   ERROR PM Vout(inf)"},
    {"RegulationScpiOverRange", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"READING 9.9E+37 1000000"}, nullptr,
     "   ERROR PM Vout(9.9e+37)"},
    {"RegulationHuge", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"READING 1E308 1000000"}, nullptr,
     "   ERROR PM Vout(1e+308)"},
    {"RegulationNoData", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"READING NAN 1000000"}, nullptr,
     "STOP ERROR READ PM"},
    {"RegulationSilentMeter", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"SILENT PM 1"}, "PM", "   ERROR PM Vout: no answer"},
    {"RegulationGarbledMeter", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"GARBAGE PM 1"}, nullptr,
     "   ERROR PM Vout: garbled reply"},
    {"RegulationSlowMeter", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"DELAY PM 600"}, nullptr,
     "   ERROR PM Vout: no answer"},
    {"RegulationMeterHangsUp", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"HANGUP PM :NUMERIC 1"}, nullptr,
     "   ERROR PM Vout: no answer"},
    {"RegulationMeterDropped", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"DROP PM"}, nullptr, nullptr},
    // Readings of exactly 0 are readings: the input voltage they show is not
    // the supply's set-point, sent again once, then the stop names the supply
    // and what the meter read.
    {"RegulationZeroVolts", Drive::Regulated, Strike::AfterFirstPoint, "PM", {"READING 0 1000000"}, nullptr,
     "   ERROR POWER Vin set-point 12.000 V not held: PM read 0.000 V"},
    // The meter in the acquisition of a point.
    {"AcquisitionInf", Drive::Plain, Strike::AfterFirstPoint, "PM", {"READING INF 1000000"}, nullptr, "   ERROR PM Vin(inf)"},
    {"AcquisitionScpiOverRange", Drive::Plain, Strike::AfterFirstPoint, "PM", {"READING 9.9E+37 1000000"}, nullptr,
     "   ERROR PM Vin(9.9e+37)"},
    {"AcquisitionHuge", Drive::Plain, Strike::AfterFirstPoint, "PM", {"READING 1E308 1000000"}, nullptr,
     "   ERROR PM Vin(1e+308)"},
    // "NAN" in every item is the meter's "no data": waited out as the regulation's reading waits it out.
    {"AcquisitionNaN", Drive::Plain, Strike::AfterFirstPoint, "PM", {"READING NAN 1000000"}, nullptr, "STOP ERROR READ PM"},
    {"AcquisitionSilentMeter", Drive::Plain, Strike::AfterFirstPoint, "PM", {"SILENT PM 1"}, "PM",
     "   ERROR PM point: no answer"},
    {"AcquisitionGarbledMeter", Drive::Plain, Strike::AfterFirstPoint, "PM", {"GARBAGE PM 1"}, nullptr,
     "   ERROR PM point: garbled reply"},
    {"AcquisitionSlowMeter", Drive::Plain, Strike::AfterFirstPoint, "PM", {"DELAY PM 600"}, nullptr,
     "   ERROR PM point: no answer"},
    {"AcquisitionMeterHangsUp", Drive::Plain, Strike::AfterFirstPoint, "PM", {"HANGUP PM :NUMERIC 1"}, nullptr,
     "   ERROR PM point: no answer"},
    {"AcquisitionMeterDropped", Drive::Plain, Strike::AfterFirstPoint, "PM", {"DROP PM"}, nullptr, nullptr},
    // The supply, the load and the generators are asked nothing: the meter
    // judges their set-points. A silent supply still holds this step's input
    // voltage, and the phases of the other generator carry the output on its
    // own: every row is at its set-points. A silent load keeps the previous
    // point's current.
    {"SilentSupply", Drive::Regulated, Strike::AfterFirstPoint, "POWER", {"SILENT POWER 1"}, "POWER", nullptr},
    {"SilentLoad", Drive::Regulated, Strike::AfterFirstPoint, "LOAD", {"SILENT LOAD 1"}, "LOAD",
     "   ERROR LOAD Iout set-point 2.000 A not held: PM read 1.000 A"},
    {"SilentAfg", Drive::Regulated, Strike::AfterFirstPoint, "AFG", {"SILENT AFG 1"}, "AFG", nullptr},
    {"SilentAfg2", Drive::Regulated, Strike::AfterFirstPoint, "AFG_2", {"SILENT AFG_2 1"}, "AFG_2", nullptr},
    {"DroppedSupply", Drive::Regulated, Strike::AfterFirstPoint, "POWER", {"DROP POWER"}, nullptr, nullptr},
    {"DroppedLoad", Drive::Regulated, Strike::AfterFirstPoint, "LOAD", {"DROP LOAD"}, nullptr, nullptr},
    {"DroppedAfg", Drive::Regulated, Strike::AfterFirstPoint, "AFG", {"DROP AFG"}, nullptr, nullptr},
    {"DroppedAfg2", Drive::Regulated, Strike::AfterFirstPoint, "AFG_2", {"DROP AFG_2"}, nullptr, nullptr},
    // A command lost with its connection is sent again once; lost twice, the
    // meter reads what the instrument kept, and the campaign stops.
    {"SupplyCommandLostOnce", Drive::Regulated, Strike::AtStart, "POWER", {"HANGUP POWER VOLT 1"}, nullptr, nullptr},
    {"SupplyCommandLostTwice", Drive::Regulated, Strike::AtStart, "POWER", {"HANGUP POWER VOLT 2"}, nullptr,
     "   ERROR POWER Vin set-point 12.000 V not held"},
    {"LoadCommandLostOnce", Drive::Regulated, Strike::AfterFirstPoint, "LOAD", {"HANGUP LOAD CURR 1"}, nullptr, nullptr},
    {"LoadCommandLostTwice", Drive::Regulated, Strike::AfterFirstPoint, "LOAD", {"HANGUP LOAD CURR 2"}, nullptr,
     "   ERROR LOAD Iout set-point 2.000 A not held"},
    // A lost trigger: no phase runs, the meter reads 0 V while the duty
    // climbs, and the PWM_MAX stop says so. A lost output leaves three phases
    // to carry the output: the points are at their set-points.
    {"AfgTriggerLost", Drive::Regulated, Strike::AtStart, "AFG", {"HANGUP AFG TRIGger 1"}, nullptr, "   and PM read Vout 0 V"},
    {"Afg2OutputCommandLost", Drive::Regulated, Strike::AtStart, "AFG_2", {"HANGUP AFG_2 OUTPut2:STATe 1"}, nullptr,
     nullptr},
};

constexpr int LOAD_CURRENTS = 4;  // 1 to 4 A, at 12 V in and 3 V out

const Commands SUPPLY_OFF = {"CURR 0.00E+00", "VOLT 0.00E+00", "OUTP 0"};
const Commands LOAD_OFF = {"VOLT 0.0000E+00", "CURR 0.0000E+00", "INP 0"};
const Commands GENERATOR_OFF = {"OUTPut1:STATe OFF", "OUTPut2:STATe OFF"};

bool ends_with(const Commands& commands, const Commands& last)
{
    return commands.size() >= last.size() && std::equal(last.begin(), last.end(), commands.end() - last.size());
}

std::function<void()> strikeAfterFirstPoint;

bool close_to(double value, double expected) { return std::fabs(value - expected) <= 0.03 * std::fabs(expected); }

class FaultTable : public testing::TestWithParam<FaultRow> {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    TempDir results;
};

TEST_P(FaultTable, EndsWithTheBenchOffAndNoRowAtASetPointNotSent)
{
    const FaultRow& row = GetParam();
    Consigne setpoints = one_step_campaign(LOAD_CURRENTS);
    if (row.drive == Drive::Plain) setpoints.PHASE = 0;
    CampaignBench bench(setpoints, {"--noise", "0"});
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"}) bench.sim.commands(slot);

    double struck = -1;  // in benchsim's transcript seconds
    auto strike = [&] {
        struck = bench.sim.last_time();
        for (const std::string& control : row.controls) EXPECT_EQ(bench.sim.control(control), "OK") << control;
    };
    if (row.strike == Strike::AtStart) strike();
    // Struck from inside the sweep, once the first point is saved and before the second begins.
    strikeAfterFirstPoint = row.strike == Strike::AfterFirstPoint ? strike : std::function<void()>();
    const int striker = observe_campaign([](const CampaignEvent& event) {
        if (event.kind == CampaignEventKind::PointSaved && event.pointsDone == 1 && strikeAfterFirstPoint)
            strikeAfterFirstPoint();
    });

    const CampaignRun run = run_campaign(results.path());
    forget_campaign_observer(striker);
    strikeAfterFirstPoint = nullptr;

    ASSERT_FALSE(run.dir.empty());
    const std::vector<std::string> campaign = campaign_part(run.log);
    ASSERT_FALSE(campaign.empty());
    EXPECT_EQ(campaign.back(), "STOP");
    // No flood: a handful of lines, none repeated.
    EXPECT_LT(campaign.size(), 40u) << testing::PrintToString(campaign);
    EXPECT_EQ(std::adjacent_find(campaign.begin(), campaign.end()), campaign.end()) << testing::PrintToString(campaign);

    const size_t strikesAtPoint = row.strike == Strike::AtStart ? 0 : 1;
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    const DataFile& file = files[0];
    if (row.causeLine) {
        EXPECT_NE(last_campaign_result(), 0);
        const long causes = std::count_if(campaign.begin(), campaign.end(), [&](const std::string& line) {
            return line.rfind(row.causeLine, 0) == 0;
        });
        EXPECT_EQ(causes, 1) << testing::PrintToString(campaign);
        EXPECT_EQ(file.rows.size(), strikesAtPoint);
        // From the first exchange with the faulty instrument after the
        // strike (the first sign) to the last switch-off command.
        const double firstSign = bench.sim.first_time_after(row.slot, struck);
        double off = 0;
        for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2"}) off = std::max(off, bench.sim.last_time(slot));
        ASSERT_GE(firstSign, 0);
        EXPECT_LT(off - firstSign, 1.0);
    } else {
        EXPECT_EQ(last_campaign_result(), 0) << testing::PrintToString(campaign);
        EXPECT_EQ(file.rows.size(), size_t(LOAD_CURRENTS));
    }
    // Every row was measured at the set-points of its own point.
    if (row.drive == Drive::Regulated) {
        for (size_t i = 0; i < file.rows.size(); ++i) {
            EXPECT_TRUE(close_to(file.value(i, "Vin(V)"), 12.0)) << "row " << i << ": " << file.value(i, "Vin(V)");
            EXPECT_TRUE(close_to(file.value(i, "Iout(A)"), double(i + 1))) << "row " << i << ": " << file.value(i, "Iout(A)");
        }
    }

    // Each instrument's last commands switch it off; the state of each one
    // that executes its commands says it is off.
    EXPECT_TRUE(ends_with(bench.sim.commands("POWER"), SUPPLY_OFF));
    EXPECT_TRUE(ends_with(bench.sim.commands("LOAD"), LOAD_OFF));
    EXPECT_TRUE(ends_with(bench.sim.commands("AFG"), GENERATOR_OFF));
    EXPECT_TRUE(ends_with(bench.sim.commands("AFG_2"), GENERATOR_OFF));
    const std::string silent = row.silentSlot ? row.silentSlot : "";
    auto state = bench.state();
    if (silent != "POWER") {
        EXPECT_EQ(state["supply"].at(2), 0);
    }
    if (silent != "LOAD") {
        EXPECT_EQ(state["load"].at(2), 0);
    }
    const std::vector<double>& outputs = state["out"];
    ASSERT_EQ(outputs.size(), 4u);
    for (size_t output = 0; output < 4; ++output) {
        const bool onSilentGenerator = (silent == "AFG" && output < 2) || (silent == "AFG_2" && output >= 2);
        if (!onSilentGenerator) {
            EXPECT_EQ(outputs[output], 0) << "generator output " << output + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, testing::ValuesIn(faultRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
