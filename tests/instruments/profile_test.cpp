// Command-set profiles: the reader's refusals with line and reason, the
// files of a directory taken whole or not at all, and a supply spoken to
// from a profile file on the simulated bench, its stop sequence included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/emergency.h"
#include "driver/engine.h"
#include "instruments/power.h"
#include "instruments/profile.h"
#include "tests/instruments/fixture.h"
#include "toolkit/log.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const std::string supplyProfile =
    "# A supply written for the tests\n"
    "tarvolen-profile 1\n"
    "role supply\n"
    "model ACME PSU-1\n"
    "identity ACME,PSU-1\n"
    "untested yes\n"
    "limit voltage 30\n"
    "limit current 5\n"
    "set-voltage SOURce:VOLTage {voltage:%.3f}\n"
    "set-current SOURce:CURRent {current:%.3f}\n"
    "output-on OUTPut:STATe ON\n"
    "output-off OUTPut:STATe OFF\n"
    "confirm CURR?;VOLT?;OUTP?\n"
    "startup send *CLS\n"
    "startup log ---\n";

// The supply profile with line `line` (1-based) replaced, or removed when empty.
std::string with_line(int line, const std::string& replacement)
{
    std::string out;
    size_t at = 0;
    // The loop ends only because supplyProfile ends in '\n': the last find lands on the final
    // character and moves at to size(). Without that final newline, find would return npos and at
    // would wrap round to 0.
    for (int n = 1; at < supplyProfile.size(); ++n) {
        const size_t end = supplyProfile.find('\n', at);
        const std::string original = supplyProfile.substr(at, end - at);
        // Every line, replaced or not, is written back with its '\n', so the lines after it keep
        // their numbers. The exception is a replacement that holds a '\n' of its own, which the
        // 'both ways of output' case uses to add a line.
        out += (n == line ? replacement : original) + "\n";
        at = end + 1;
    }
    return out;
}

// One refusal: the text to read, the line the error must name (0 for one about the file as a
// whole), and a piece of the reason it must contain.
struct ErrorCase {
    const char* name;
    std::string text;
    int line;
    const char* reason;
};

TEST(ProfileReader, RefusesWithLineAndReason)
{
    const ErrorCase cases[] = {
        {"missing operation", with_line(9, "# no voltage"), 3, "missing operation 'set-voltage'"},
        {"unknown placeholder", with_line(9, "set-voltage VOLT {volts}"), 9, "unknown placeholder {volts}"},
        {"placeholder of another command", with_line(9, "set-voltage VOLT {current}"), 9, "takes no {current}"},
        {"value left out", with_line(9, "set-voltage VOLT 5"), 9, "needs its {voltage}"},
        {"prints INF", with_line(11, "output-on VOLT INF;OUTP ON"), 11, "prints INF"},
        {"percent n", with_line(9, "set-voltage VOLT {voltage}%n"), 9, "'%n' refused"},
        {"percent n in a placeholder", with_line(9, "set-voltage VOLT {voltage:%n}"), 9, "'%n' refused"},
        {"percent s without argument", with_line(9, "set-voltage VOLT %s {voltage}"), 9, "'%s' refused"},
        {"too many conversions", with_line(9, "set-voltage VOLT {voltage:%f%f}"), 9, "more than one conversion"},
        {"text conversion of a number", with_line(9, "set-voltage VOLT {voltage:%s}"), 9, "does not print a number"},
        {"huge width", with_line(9, "set-voltage VOLT {voltage:%900f}"), 9, "width or precision too large"},
        {"length modifier", with_line(9, "set-voltage VOLT {voltage:%lf}"), 9, "not a plain numeric conversion"},
        {"syntax: key without value", with_line(9, "set-voltage"), 9, "without a value"},
        {"syntax: unknown key", with_line(9, "set-volt VOLT {voltage}"), 9, "unknown key 'set-volt'"},
        {"syntax: unclosed placeholder", with_line(9, "set-voltage VOLT {voltage"), 9, "unclosed placeholder"},
        {"command of another role", with_line(9, "period PER {period}"), 9, "not a command of a supply"},
        {"given twice", with_line(10, "set-voltage VOLT {voltage}"), 10, "given twice (first on line 9)"},
        {"no header", with_line(2, "# none"), 3, "begins with 'tarvolen-profile 1'"},
        {"unknown version", with_line(2, "tarvolen-profile 7"), 2, "version '7' unknown"},
        {"matches every identity", with_line(5, "identity *,*"), 5, "matches every instrument"},
        {"no manufacturer", with_line(5, "identity ,PSU"), 5, "matches every instrument"},
        {"infinite limit", with_line(7, "limit voltage inf"), 7, "finite positive"},
        {"both ways of output", with_line(4, "model X\noutput OUTP {state}"), 3, "not both ways"},
        {"control character", with_line(9, "set-voltage VOLT\x01{voltage}"), 9, "control character"},
        {"bad start-up step", with_line(14, "startup shout hello"), 14, "'send', 'log', 'wait' or 'pause'"},
        {"placeholder in a start-up command", with_line(14, "startup send VOLT {voltage}"), 14, "takes no {voltage}"},
        {"too large", supplyProfile + std::string(PROFILE_FILE_LIMIT, '#'), 0, "larger than 1048576 bytes"},
        {"confirm time-out of 0", supplyProfile + "confirm-timeout 0\n", 16, "above 0, at most 60"},
        {"confirm time-out over a minute", supplyProfile + "confirm-timeout 61\n", 16, "above 0, at most 60"},
        {"reply that matches nothing", supplyProfile + "confirm-reply {value}{value};{value}\n", 16, "matches no reply"},
        {"reply of too few values", supplyProfile + "confirm-reply {value};{value}\n", 16, "names 2 values"},
        {"tolerance of 0", supplyProfile + "confirm-tolerance 0 0\n", 16, "not both 0"},
        {"negative tolerance", supplyProfile + "confirm-tolerance -1 0.1\n", 16, "neither negative"},
        {"confirm settings without confirm", with_line(13, "confirm-timeout 2"), 13, "without 'confirm'"},
    };
    // EXPECT rather than ASSERT lets every case run, and the trace names the case whose line or
    // reason is off.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Profile and ProfileError for each case, so nothing of an earlier refusal is left
        // in them.
        Profile profile;
        ProfileError error;
        EXPECT_FALSE(parse_profile(c.text, "test.profile", profile, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_THAT(error.reason, HasSubstr(c.reason));
    }
}

TEST(ProfileReader, ReadsAProfileAndRendersItsCommands)
{
    Profile profile;
    ProfileError error;
    // On failure the message shows the line and reason the reader gave.
    ASSERT_TRUE(parse_profile(supplyProfile, "acme.profile", profile, error)) << error.line << " " << error.reason;
    EXPECT_EQ(profile.name, "ACME PSU-1");
    EXPECT_TRUE(profile.untested);
    EXPECT_EQ(profile.voltageLimit, 30);
    // The commands are indexed by Operation, cast to size_t.
    const CommandFormat& voltage = profile.commands[size_t(Operation::SetVoltage)];
    // The {voltage:%.3f} placeholder prints 12.5 as 12.500 after the literal command text.
    EXPECT_EQ(render_command(profile, voltage, CommandValues{}.set(CommandValue::Voltage, 12.5)), "SOURce:VOLTage 12.500");
    // The built-in generator keeps its literal INFinity words and sends a duty to both channels.
    const Profile& generator = profile_for(ProfileRole::Generator, "TEKTRONIX", "AFG3252");
    // fallback is false: that identity found a profile of its own.
    EXPECT_FALSE(generator.fallback);
    // A duty of 40 is printed as 4.0000E+01 and appears once for each channel, with the two
    // commands joined by ';:'.
    EXPECT_EQ(render_command(generator, generator.commands[size_t(Operation::DutyBoth)],
                             CommandValues{}.set(CommandValue::Duty, 40)),
              "SOURce1:PULSe:DCYCle 4.0000E+01;:SOURce2:PULSe:DCYCle 4.0000E+01");
}

class ProfileFiles : public testing::Test {
protected:
    // Starting the panels and then draining the log means each test's later new_log_messages()
    // returns only what that test caused.
    void SetUp() override
    {
        start_panels();
        new_log_messages();
    }
    void TearDown() override
    {
        // Loading an empty list of directories drops the profiles this test loaded, so the next
        // test starts from the built-in ones alone.
        load_profiles({});
        disconnect_all();
    }
    void write(const std::string& name, const std::string& text)
    {
        // Binary mode writes the text byte for byte, so the reader sees exactly the line ends the
        // test wrote.
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    }
    TempDir dir;
};

TEST_F(ProfileFiles, TwoProfilesOfOneIdentityAreBothRefused)
{
    write("a.profile", supplyProfile);
    write("b.profile", with_line(4, "model ACME PSU-1 again"));
    load_profiles({dir.path().string()});
    // Neither file wins: profile_for hands back the very object fallback_profile gives, compared
    // by address.
    EXPECT_EQ(&profile_for(ProfileRole::Supply, "ACME", "PSU-1"), &fallback_profile(ProfileRole::Supply));
    ASSERT_EQ(refused_profiles().size(), 2u);
    EXPECT_THAT(refused_profiles()[0], HasSubstr("a.profile line 5: same identity or model name as"));
    EXPECT_THAT(refused_profiles()[1], HasSubstr("b.profile line 5: same identity or model name as"));
    // The refusal also reaches the log as an error line.
    EXPECT_THAT(new_log_messages(), Contains(HasSubstr("   ERROR Profile ")));
}

TEST_F(ProfileFiles, BuiltInIdentityAndOversizedFileAreRefused)
{
    write("hp.profile", with_line(5, "identity HEWLETT-PACKARD,6032A"));
    {
        // The empty file is closed at the end of this block, before truncate grows it.
        std::ofstream big(dir.path() / "big.profile");
    }
    // truncate extends the empty file to 100 << 20 bytes, 104857600, far past the 1048576-byte
    // limit, without writing them.
    ASSERT_EQ(truncate((dir.path() / "big.profile").c_str(), 100 << 20), 0);
    load_profiles({dir.path().string()});
    ASSERT_EQ(refused_profiles().size(), 2u);
    EXPECT_THAT(refused_profiles()[0], HasSubstr("big.profile line 0: larger than 1048576 bytes"));
    EXPECT_THAT(refused_profiles()[1], HasSubstr("hp.profile line 5: same identity or model name as the built-in"));
    // The built-in profile keeps that identity; the file does not take it over.
    EXPECT_EQ(profile_for(ProfileRole::Supply, "HEWLETT-PACKARD", "6032A").origin, "built-in");
}

// Only a regular file of the directory itself is read: a profile reached
// through a symbolic link, a FIFO or a directory named like a profile is
// refused with its reason, at once (a FIFO nobody writes to would block an
// open that waits for a writer).
TEST_F(ProfileFiles, OnlyRegularFilesAreRead)
{
    // A second directory, so the link points outside the profile directory.
    TempDir elsewhere;
    std::ofstream(elsewhere.path() / "acme.profile", std::ios::binary) << supplyProfile;
    std::filesystem::create_symlink(elsewhere.path() / "acme.profile", dir.path() / "linked.profile");
    // mkfifo returns 0 on success. The FIFO never gets a writer, so an open that waits for one
    // would never return.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.profile").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "folder.profile");
    load_profiles({dir.path().string()});
    // On a wrong count, the message prints every refusal.
    ASSERT_EQ(refused_profiles().size(), 3u) << testing::PrintToString(refused_profiles());
    EXPECT_THAT(refused_profiles()[0], HasSubstr("folder.profile line 0: not a regular file"));
    // The link is refused when it is opened, not by its type as the directory and the FIFO are.
    EXPECT_THAT(refused_profiles()[1], HasSubstr("linked.profile line 0: cannot be opened"));
    EXPECT_THAT(refused_profiles()[2], HasSubstr("pipe.profile line 0: not a regular file"));
    // Though the link's target is a sound profile, its identity gets the fallback.
    EXPECT_EQ(&profile_for(ProfileRole::Supply, "ACME", "PSU-1"), &fallback_profile(ProfileRole::Supply));
}

// The supply of the simulated bench names itself ACME PSU-1: the profile
// file in the bench's root directory speaks to it, within its limits, and
// the recorded stop sequence is the profile's own.
TEST_F(ProfileFiles, ASupplyIsSpokenToFromItsProfile)
{
    write("acme.profile", supplyProfile);
    // The simulated supply answers its identity query with this identity, the one the profile file
    // names.
    write("bench.ini", "[POWER]\nidentity = ACME,PSU-1,0,1.0\n");
    // Points the bench's root directory at dir, where the profile file lies.
    copy_text(benchConfig.racine, dir.path().c_str());
    SimBench sim({"--bench", (dir.path() / "bench.ini").string()});
    configure_slot(POWER, sim.resource("POWER"));
    init_POWER(POWER);
    ASSERT_EQ(benchConfig.instruments[POWER].connected, 1);
    EXPECT_EQ(slot_profile(POWER).name, "ACME PSU-1");
    cmd_power(12, 1.5f, 1);
    cmd_power(45, 1, 1);  // beyond the profile's 30 V: neither the voltage nor the output goes out
    cmd_power(12, -6, 1);  // beyond its 5 A the other way: a limit bounds the magnitude
    // The profile's confirmation is asked once at connection, to learn whether the supply answers it.
    EXPECT_THAT(sim.commands("POWER", 9), ElementsAre("*IDN?", "*RST", "CURR?;VOLT?;OUTP?", "*CLS", "SOURce:CURRent 1.500", "SOURce:VOLTage 12.000",
                                                      "OUTPut:STATe ON", "SOURce:CURRent 1.000", "SOURce:VOLTage 12.000"));
    const std::vector<std::string> log = new_log_messages();
    EXPECT_THAT(log, Contains(HasSubstr("  PROFILE ACME PSU-1 (")));
    EXPECT_THAT(log, Contains("   ERROR POWER voltage(45) beyond the profile's limit 30, not sent"));
    EXPECT_THAT(log, Contains("   ERROR POWER current(-6) beyond the profile's limit 5, not sent"));
    // With the confirmation answered at connection, a confirmed call reports its set-points as
    // delivered.
    EXPECT_TRUE(cmd_power_confirmed(10, 1, 1).delivered);
    // Reads off the commands that call sent, so the emptiness check below sees only what the
    // recording sends.
    sim.commands("POWER", 4);

    const ViSession session = benchConfig.instruments[POWER].session;
    // Between begin and end, commands on this session are recorded into the stop sequence instead
    // of going out.
    emergency_record_begin(session);
    cmd_power(0, 0, 0);
    emergency_record_end(session);
    EXPECT_THAT(sim.commands("POWER"), testing::IsEmpty());  // recorded, not sent
    EmergencyRecording recording;
    ASSERT_TRUE(emergency_recording(engine_io_session(session), recording));
    // The recorded bytes hold the profile's own set-current and output-off commands, not the
    // built-in ones.
    EXPECT_THAT(recording.bytes, HasSubstr("SOURce:CURRent 0.000"));
    EXPECT_THAT(recording.bytes, HasSubstr("OUTPut:STATe OFF"));
}

// A supply that does not answer its profile's confirmation at connection is
// named once, then sent its set-points without the query: the power meter
// judges them.
TEST_F(ProfileFiles, AConfirmationUnansweredAtConnectionIsNotAskedAgain)
{
    write("acme.profile", supplyProfile);
    // With strict = 1, the simulated supply leaves the profile's confirmation unanswered at
    // connection, which the logged line below records.
    write("bench.ini", "[BENCH]\nstrict = 1\n[POWER]\nidentity = ACME,PSU-1,0,1.0\n");
    copy_text(benchConfig.racine, dir.path().c_str());
    SimBench sim({"--bench", (dir.path() / "bench.ini").string()});
    configure_slot(POWER, sim.resource("POWER"));
    init_POWER(POWER);
    const std::vector<std::string> log = new_log_messages();
    // Exactly one such line: the supply is named once, at connection.
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "   POWER does not answer its confirmation CURR?;VOLT?;OUTP?: its set-points are checked by "
                         "the power meter alone"),
              1)
        << testing::PrintToString(log);
    // Both set-points count as delivered though nothing confirms them.
    EXPECT_TRUE(cmd_power_confirmed(10, 1, 1).delivered);
    EXPECT_TRUE(cmd_power_confirmed(12, 1, 1).delivered);
    const std::vector<std::string> sent = sim.commands("POWER", 10);
    // Among the ten commands the query appears once, the one asked at connection.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "CURR?;VOLT?;OUTP?"), 1) << testing::PrintToString(sent);
    // The two calls log nothing more about confirmation.
    EXPECT_THAT(new_log_messages(), testing::Not(Contains(HasSubstr("confirmation"))));
}

// A profile refused for its identity leaves the supply to the built-in
// commands: nothing of it is sent, and the log names its line and reason.
TEST_F(ProfileFiles, NothingIsSentFromAProfileThatDidNotLoad)
{
    write("acme.profile", with_line(9, "set-voltage SOURce:VOLTage {voltage}%n"));
    write("bench.ini", "[POWER]\nidentity = ACME,PSU-1,0,1.0\n");
    copy_text(benchConfig.racine, dir.path().c_str());
    SimBench sim({"--bench", (dir.path() / "bench.ini").string()});
    configure_slot(POWER, sim.resource("POWER"));
    init_POWER(POWER);
    cmd_power(12, 1.5f, 1);
    // The built-in command set prints in its own format (1.5 as 1.50E+00) and sends no *CLS
    // start-up step.
    EXPECT_THAT(sim.commands("POWER", 5), ElementsAre("*IDN?", "*RST", "CURR 1.50E+00", "VOLT 1.20E+01", "OUTP 1"));
    const std::vector<std::string> log = new_log_messages();
    EXPECT_THAT(log, Contains(HasSubstr("acme.profile line 9: '%n' refused")));
    // No PROFILE line: the refused profile is never named as the one in use.
    EXPECT_THAT(log, testing::Not(Contains(HasSubstr("  PROFILE ACME"))));
}

}  // namespace
