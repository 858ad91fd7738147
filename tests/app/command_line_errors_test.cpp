// The program as a script meets it, each fault said on the standard error
// with the exit status a script tests: set-points no campaign can run (2,
// nothing sent to the bench), no display for the window or an unknown option
// (2), a connection that fails (the driver's reason), an --out whose parents
// are missing (made), a working directory where velmora.log cannot be
// written (said once).
#include <gmock/gmock.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "config/setpoint_file.h"
#include "tests/app/app_fixture.h"
#include "tests/app/program_run.h"
#include "tests/campaign/campaign_bench.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// A crash is mapped to status -1, so it never passes for an expected 0, 1 or 2.
ProgramOutcome run_program(const char* binary, const std::vector<std::string>& arguments, const QString& workDir)
{
    ProgramRun program;
    program.environment = program_environment(false);
    ProgramOutcome outcome = program.run(binary, arguments, workDir);
    if (outcome.crashed) outcome.status = -1;
    return outcome;
}

size_t occurrences(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    // The search resumes one past each hit, so overlapping pieces count. For example, "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

class CommandLineErrors : public testing::Test {
public:
    std::string work(const std::string& name) const { return (workDir.path() + "/").toStdString() + name; }
    void write_setpoints(const Consigne& setpoints, const std::string& name)
    {
        consigne = setpoints;
        // save_consigne_xml writes the global consigne, so it is set first.
        ASSERT_EQ(save_consigne_xml(work(name).c_str()), 0);
    }
    // A bench file whose instruments are all gone: every connection is refused.
    void write_config_of_a_dead_bench()
    {
        // gone is destroyed on return, after its real resource names have been written into the
        // file.
        SimBench gone;
        write_benchsim_config(gone, work("config_Korvex.xml"));
    }
    ProgramOutcome run(const std::vector<std::string>& arguments, const char* binary = FAST_BINARY)
    {
        return run_program(binary, arguments, workDir.path());
    }
    QTemporaryDir workDir;
};

// ---- set-points no campaign can run ---------------------------------------------

struct RefusedRun {
    const char* what;
    // Breaks a single field of an otherwise valid campaign.
    std::function<void(Consigne&)> change;
    // The exact message expected on the standard error and in velmora.log.
    const char* sentence;
};

// gtest prints the case name instead of the struct's bytes.
void PrintTo(const RefusedRun& c, std::ostream* out) { *out << c.what; }

const RefusedRun refusedRuns[] = {
    {"phase_count", [](Consigne& c) { c.PHASE = 1000; }, "Phases is 1000: the phase count must be 0 to 4."},
    {"negative_wait", [](Consigne& c) { c.DELAY = -1; }, "Delay (s) is -1: it must be 0 or more."},
    {"negative_input_voltage", [](Consigne& c) { c.Vin_START = -12; }, "Vin Start (V) is -12: it must be 0 or more."},
    {"no_cycle", [](Consigne& c) { c.NB_CYCLE = 0; }, "Cycles is 0: it must be 1 or more."},
};

class RefusedCommandLineRun : public CommandLineErrors, public testing::WithParamInterface<RefusedRun> {};

TEST_P(RefusedCommandLineRun, EndsWithStatusTwoTheSentenceAndNothingSent)
{
    // A live bench with its file, so the refusal can only come from the set-points.
    SimBench bench({"--noise", "0"});
    write_benchsim_config(bench, work("config_Korvex.xml"));
    // A valid one-step campaign, with one field then broken by the case.
    Consigne setpoints = one_step_campaign(2);
    GetParam().change(setpoints);
    write_setpoints(setpoints, "refused.xml");
    const ProgramOutcome outcome = run({"--run", work("refused.xml"), "--out", work("data")});
    EXPECT_EQ(outcome.status, 2) << outcome.errors;
    // The sentence must stand between ": " and a line end, as a whole message.
    EXPECT_THAT(outcome.errors, HasSubstr(std::string(": ") + GetParam().sentence + "\n"));
    EXPECT_THAT(unstamped_lines(read_text(work("velmora.log"))),
                testing::Contains(std::string("   ERROR ") + GetParam().sentence));
    // The command list of each slot must be empty: nothing reached the bench.
    for (const char* slot : {"POWER", "LOAD", "AFG", "AFG_2", "PM"})
        EXPECT_THAT(bench.commands(slot), IsEmpty()) << slot;
    // An empty data directory is allowed, but no campaign may be in it.
    EXPECT_FALSE(fs::exists(work("data")) && !fs::is_empty(work("data"))) << "a campaign directory was made";
}

// Each case's what becomes the test name, so it must be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedCommandLineRun, testing::ValuesIn(refusedRuns),
                         [](const testing::TestParamInfo<RefusedRun>& info) { return std::string(info.param.what); });

// ---- clear errors ---------------------------------------------------------------

struct ErrorCase {
    const char* what;
    const char* binary;
    std::function<void(CommandLineErrors&)> prepare;
    std::vector<std::string> arguments;  // "@" opens a path in the working directory
    int status;
    std::vector<std::string> said;     // each on the standard error
    std::vector<std::string> notSaid;  // none of these
    bool saidOnce = false;              // each of `said` exactly once
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.what; }

class ErrorsSaid : public CommandLineErrors, public testing::WithParamInterface<ErrorCase> {};

// A campaign of one point on a bench whose instruments are gone.
void prepare_dead_bench(CommandLineErrors& t)
{
    t.write_config_of_a_dead_bench();
    t.write_setpoints(one_step_campaign(1), "consigne_run.xml");
}

// The first two cases run the window binary, and the status must come without any "out of memory".
// The others run FAST_BINARY against the dead bench and expect status 1.
const ErrorCase errorCases[] = {
    {"window_without_display", TARVOLEN_BINARY, {}, {}, 2, {"tarvolen: no display to open the window on"},
     {"out of memory"}},
    {"unknown_option_without_display", TARVOLEN_BINARY, {}, {"--frobnicate"}, 2,
     {"tarvolen: unknown argument --frobnicate", "Usage: tarvolen --run consigne.xml --out DIR"}, {"out of memory"}},
    {"connection_failure_gives_the_drivers_reason", FAST_BINARY, prepare_dead_bench,
     {"--run", "@consigne_run.xml", "--out", "@data"}, 1,
     {"tarvolen: POWER did not connect: ", "tarvolen: PM did not connect: "}, {}},
    {"unwritable_log_said_once", FAST_BINARY,
     [](CommandLineErrors& t) {
         prepare_dead_bench(t);
         // A directory named velmora.log makes the log unopenable, and saidOnce checks that this
         // is reported once.
         fs::create_directory(t.work("velmora.log"));  // no file can be opened there
     },
     {"--run", "@consigne_run.xml", "--out", "@data"}, 1, {"tarvolen: the activity log "}, {}, true},
};

TEST_P(ErrorsSaid, OnTheStandardErrorWithTheirStatus)
{
    const ErrorCase& c = GetParam();
    // An empty prepare means the case needs nothing set up.
    if (c.prepare) c.prepare(*this);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(argument.rfind('@', 0) == 0 ? work(argument.substr(1)) : argument);
    const ProgramOutcome outcome = run(arguments, c.binary);
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    for (const std::string& piece : c.said) {
        EXPECT_THAT(outcome.errors, HasSubstr(piece));
        if (c.saidOnce) {
            // Only for cases that require it, each piece must appear exactly once.
            EXPECT_EQ(occurrences(outcome.errors, piece), 1u) << piece << "\n" << outcome.errors;
        }
    }
    for (const std::string& piece : c.notSaid) EXPECT_THAT(outcome.errors, Not(HasSubstr(piece)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorsSaid, testing::ValuesIn(errorCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.what); });

TEST_F(CommandLineErrors, AConnectionFailureLogsTheDriversReasonAndOutMakesItsParents)
{
    write_config_of_a_dead_bench();
    write_setpoints(one_step_campaign(1), "consigne_run.xml");
    // The parents a and b do not exist and must be created.
    const ProgramOutcome outcome = run({"--run", work("consigne_run.xml"), "--out", work("a/b/c")});
    EXPECT_TRUE(fs::is_directory(work("a/b/c")));
    const std::vector<std::string> logged = unstamped_lines(read_text(work("velmora.log")));
    // When the line is missing, failed equals the size, and the ASSERT below stops the test before
    // any index goes out of range.
    const size_t failed = std::find(logged.begin(), logged.end(), "INSTRUMENT POWER ") - logged.begin();
    ASSERT_LT(failed + 2, logged.size()) << outcome.errors;
    EXPECT_EQ(logged[failed + 1], "  FAIL");
    // The reason line must start with a space and have text after it.
    EXPECT_EQ(logged[failed + 2].rfind(' ', 0), 0u) << "the reason follows, as a trace line: " << logged[failed + 2];
    EXPECT_GT(logged[failed + 2].size(), 2u);
    // The standard error must carry the same reason as the log, with that line appended directly
    // after the colon.
    EXPECT_THAT(outcome.errors, HasSubstr("tarvolen: POWER did not connect:" + logged[failed + 2]));
}

}  // namespace
