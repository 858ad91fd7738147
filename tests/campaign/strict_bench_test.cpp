// Whole campaigns on a bench whose instruments answer nothing but what their
// command sets name: identification, and the power meter's values and
// ranges (benchsim --strict). Every main case runs there as on today's
// simulator: it must reach its end with exactly the bench's commands in the
// transcript. The faults a strict bench can show only through the meter (a
// silent supply or load, a dropped load, a supply held in its current limit)
// stop the campaign at the first point whose reading disagrees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "campaign/campaign_run.h"
#include "campaign/sweep.h"
#include "model/campaign_state.h"
#include "tests/campaign/campaign_bench.h"

using Commands = std::vector<std::string>;

namespace {

constexpr int LOAD_CURRENTS = 2;

// The forms each instrument is sent, as regular expressions; N a number as the formats print it.
#define N "[-+0-9.E]+"
const std::vector<std::string> supplyForms = {R"(\*IDN\?)", R"(\*RST)", "CURR " N, "VOLT " N, "OUTP [01]"};
const std::vector<std::string> loadForms = {R"(\*IDN\?)", R"(\*RST)", "VOLT " N,   "CURR " N,   "INP [01]",
                                            "PSET 900W",  "CCRANGE 0", "CV 0",     "CCR 1",     "VSET " N "V",
                                            "ISET " N "A", "LOAD [01]"};
const std::vector<std::string> generatorForms = {
    R"(\*IDN\?)",
    R"(\*RST)",
    R"(:DISP:TEXT:DATA "AFG( 2)?")",
    "SOURce:ROSCillator:SOURce EXTernal",
    "SOURce1:FREQuency:CONCurrent ON",
    "TRIGger:SEQuence:SOURce (TIMer|EXTernal)",
    "TRIGger:SEQuence:SLOPe POSitive",
    "SOURce[12]:BURSt:MODE TRIGgered",
    "SOURce[12]:BURSt:NCYCles INFinity",
    "SOURce[12]:BURSt:DELay 0.0ns",
    "SOURce[12]:BURSt:STATe ON",
    "SOURce[12]:FUNCtion:SHAPe PULSe",
    "OUTPut[12]:IMPedance INFinity",
    "SOURce[12]:VOLTage:LEVel:IMMediate:HIGH 5V",
    "SOURce[12]:VOLTage:LEVel:IMMediate:LOW 0V",
    "SOURce[12]:PULSe:DCYCle 5.0",
    "SOURce[12]:PULSe:PERiod " N,
    "SOURce[12]:BURSt:TDELay " N "s",
    "SOURce[12]:PULSe:DCYCle " N,
    "SOURce1:PULSe:DCYCle " N ";:SOURce2:PULSe:DCYCle " N,
    "OUTPut[12]:STATe (ON|OFF)",
    "TRIGger:SEQuence:IMMediate",
};
const std::vector<std::string> meterForms = {
    R"(\*IDN\?)",
    R"(\*RST)",
    ":INPUT:(VOLTAGE|CURRENT):AUTO:ALL ON",
    "(:NUM:ITEM[0-9]+ [A-Z]+,[1-4];?)+",
    ":MEASURE:EFFICIENCY:ETA1 P2,P1",
    ":DISPLAY:MODE NUMERIC",
    ":DISPLAY:NUMERIC:NORMAL:FORMAT VAL8",
    ":DISPLAY:NUMERIC:NORMAL:VAL8:ITEM[4-8] .*",
    ":NUMERIC:NORMAL:VALUE\\?",
    ":INPUT:(CURRENT|VOLTAGE):RANGE\\?",
    ":INPUT:VOLTAGE:RANGE:ELEMENT2 " N,
};
#undef N

// The lines of a transcript that are none of the forms.
Commands strangers(const Commands& commands, const std::vector<std::string>& forms)
{
    Commands found;
    for (const std::string& command : commands)
        if (std::none_of(forms.begin(), forms.end(),
                         [&](const std::string& form) { return std::regex_match(command, std::regex(form)); }))
            found.push_back(command);
    return found;
}

struct MainCase {
    const char* name;
    int mode;
    int phases;
    std::vector<std::string> simOptions;
};

const MainCase mainCases[] = {
    {"IoutFourPhases", MODE_IOUT, 4, {}},
    {"PoutFourPhases", MODE_POUT, 4, {}},
    {"PwmFourPhases", MODE_PWM, 4, {}},
    {"NoPhase", MODE_IOUT, 0, {}},
    {"OnePhase", MODE_IOUT, 1, {}},
    {"TwoPhases", MODE_IOUT, 2, {}},
    {"ThreePhases", MODE_IOUT, 3, {}},
    // The load of another maker, spoken to in the older command set.
    {"OlderLoadCommands", MODE_IOUT, 4, {"--load-dialect", "1", "--load-maker", "ACME"}},
    {"Vxi11", MODE_IOUT, 2, {"--transport", "vxi11", "--vxi11-base", "127.0.91.10"}},
    {"Pty", MODE_POUT, 2, {"--transport", "pty", "--load-dialect", "1", "--load-maker", "ACME"}},
};

Consigne setpoints_of(const MainCase& c)
{
    Consigne setpoints = one_step_campaign(LOAD_CURRENTS);
    setpoints.Mode_Iout = c.mode;
    setpoints.PHASE = c.phases;
    if (c.mode == MODE_POUT) setpoints.Pout_START = 3, setpoints.Pout_STOP = 6, setpoints.Pout_STEP = 3;  // W at 3 V
    if (c.mode == MODE_PWM) setpoints.Vout_START = setpoints.Vout_STOP = 30;  // duty, %
    return setpoints;
}

class StrictBenchTest : public testing::TestWithParam<std::tuple<MainCase, bool>> {
protected:
    void SetUp() override
    {
        start_panels();
        errorSum = 0;
    }
    TempDir results;
};

TEST_P(StrictBenchTest, MainCaseRunsToItsEndWithOnlyTheBenchsCommands)
{
    const auto& [c, strict] = GetParam();
    std::vector<std::string> options = c.simOptions;
    options.insert(options.end(), {"--noise", "0"});
    if (strict) options.push_back("--strict");
    CampaignBench bench(setpoints_of(c), options);

    const CampaignRun run = run_campaign(results.path());

    const std::vector<std::string> campaign = campaign_part(run.log);
    EXPECT_EQ(last_campaign_result(), 0) << testing::PrintToString(campaign);
    ASSERT_FALSE(run.dir.empty());
    const std::vector<DataFile> files = data_files(run.dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header.size(), 20u);
    EXPECT_EQ(files[0].rows.size(), size_t(LOAD_CURRENTS));
    EXPECT_THAT(strangers(bench.sim.commands("POWER"), supplyForms), testing::IsEmpty());
    EXPECT_THAT(strangers(bench.sim.commands("LOAD"), loadForms), testing::IsEmpty());
    EXPECT_THAT(strangers(bench.sim.commands("AFG"), generatorForms), testing::IsEmpty());
    EXPECT_THAT(strangers(bench.sim.commands("AFG_2"), generatorForms), testing::IsEmpty());
    EXPECT_THAT(strangers(bench.sim.commands("PM"), meterForms), testing::IsEmpty());
    EXPECT_TRUE(bench.outputs_off());
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictBenchTest, testing::Combine(testing::ValuesIn(mainCases), testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Strict" : "Today");
                         });

}  // namespace
