// benchsim playing instruments from the shipped profile files, in-process:
// each line taken for the profile command it matches, nothing else taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "sim/profile_play.h"
#include "tests/sim/sim_bench.h"

namespace {

using sim::Slot;

// Builds the path from the TV_SOURCE_DIR environment variable and reads the profile there;
// read_played_profile yields either the profile or an error string, and an error gives nullptr
// here rather than failing the test.
std::shared_ptr<const sim::PlayedProfile> shipped(const char* file)
{
    const std::string path = std::string(std::getenv("TV_SOURCE_DIR")) + "/share/profiles/" + file;
    auto read = sim::read_played_profile(path);
    auto* profile = std::get_if<std::shared_ptr<const sim::PlayedProfile>>(&read);
    return profile ? *profile : nullptr;
}

simtest::TestBench played(Slot slot, const char* file)
{
    sim::BenchSetup setup = simtest::TestBench::quiet_setup();
    setup.played[sim::slot_index(slot)] = shipped(file);
    // The slot's identity is taken from the played profile, which is why the supply below answers
    // *IDN? with the profile's text rather than the default one.
    setup.identities[sim::slot_index(slot)] = sim::played_identity(*setup.played[sim::slot_index(slot)]);
    return simtest::TestBench(setup);
}

TEST(PlayedProfile, SupplyTakesItsProfilesCommandsAndNoOthers)
{
    simtest::TestBench t = played(Slot::Power, "dc-supply-e364x.profile");
    EXPECT_EQ(t.ask(Slot::Power, "*IDN?"), "Agilent Technologies,E364,SIM0001,profile");
    t.send(Slot::Power, {"CURRent 1.5000", "VOLTage 12.0000", "OUTPut ON"});
    // A taken profile command changes the same supply state the bench keeps for the slot, so the
    // fields can be checked directly.
    EXPECT_EQ(t.bench.supply.curr, 1.5);
    EXPECT_EQ(t.bench.supply.volt, 12.0);
    EXPECT_TRUE(t.bench.supply.output);
    EXPECT_EQ(t.ask(Slot::Power, "CURRent?;VOLTage?;OUTPut?"), "1.500000E+00;1.200000E+01;1");
    // The built-in supply's command is not this profile's: refused, nothing changes.
    EXPECT_EQ(t.ask(Slot::Power, "VOLT 5"), "<none>");
    EXPECT_EQ(t.bench.supply.volt, 12.0);
    EXPECT_EQ(t.ask(Slot::Power, "OUTPut OFF"), "<none>");
    EXPECT_FALSE(t.bench.supply.output);
}

TEST(PlayedProfile, GeneratorDrivesOnceSetUpSwitchedOnAndTriggered)
{
    simtest::TestBench t = played(Slot::Afg, "pulse-generator-33500.profile");
    t.send(Slot::Afg, {"SOURce1:FUNCtion PULSe", "SOURce1:VOLTage:HIGH 5", "SOURce1:FUNCtion:PULSe:PERiod 1.000000E-05",
                       "SOURce1:FUNCtion:PULSe:DCYCle 40.0000", "OUTPut1 ON"});
    // Setting the pulse up and switching the output on is not enough: the channel drives only once
    // *TRG has arrived.
    EXPECT_FALSE(sim::channel_drives(t.bench, 0, 0)) << "not triggered yet";
    t.send(Slot::Afg, {"*TRG"});
    EXPECT_TRUE(sim::channel_drives(t.bench, 0, 0));
    EXPECT_EQ(t.bench.generators[0].channels[0].duty, 40.0);
    EXPECT_EQ(t.bench.generators[0].channels[0].period, 1e-5);
    EXPECT_FALSE(sim::channel_drives(t.bench, 0, 1)) << "channel 2 was never switched on";
}

TEST(PlayedProfile, MeterAnswersInTheProfilesOrder)
{
    simtest::TestBench t = played(Slot::Pm, "power-analyser-wt3000.profile");
    t.send(Slot::Power, {"VOLT 12", "CURR 5", "OUTP 1"});
    // The supply is set at time 0 and the meter is read at time 1.
    t.time = 1;
    const std::string values = t.ask(Slot::Pm, ":NUMeric:NORMal:VALue?");
    // Eleven commas means twelve fields in the reading.
    ASSERT_EQ(std::count(values.begin(), values.end(), ','), 11);
    // The tolerance is one part per million of the input voltage plus a tiny absolute term, so a
    // zero voltage still compares.
    EXPECT_NEAR(std::stod(values), t.bench.now.vin, 1e-6 * t.bench.now.vin + 1e-12) << "element 1's voltage first";
    EXPECT_EQ(t.ask(Slot::Pm, ":INPut:CURRent:RANGe?"), ":INP:CURR:RANG:ELEM1 3.000000E+01;ELEM2 3.000000E+01");
}

TEST(PlayedProfile, AProfileThatCannotBePlayedIsNamed)
{
    // The read fails, and the returned string carries the path that was asked for.
    auto read = sim::read_played_profile("/nonexistent/x.profile");
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_NE(std::get<std::string>(read).find("/nonexistent/x.profile"), std::string::npos);
}

}  // namespace
