#include <gmock/gmock.h>

#include <cfloat>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "config/setpoint_file.h"
#include "model/bench.h"
#include "tests/config/config_test_support.h"

using ::testing::ElementsAre;

namespace {

// The record of golden/consigne.xml.
Consigne goldenSetpoints()
{
    Consigne c{};
    c.FREQ = 100000;
    c.PHASE = 2;
    c.INTERLEAVING = 1;
    c.Vin_START = 12, c.Vin_STOP = 48, c.Vin_STEP = 6;
    c.Pout_START = 0.5, c.Pout_STOP = 10, c.Pout_STEP = 0.5;
    c.Vout_START = 3.3, c.Vout_STOP = 5, c.Vout_STEP = 0.85;
    c.DELAY = 3;
    c.DELAY_CAL = 1.5;
    c.Kp = -0.002;
    c.Ki = 1.5e-5;
    c.Vout_MAX = 6;
    c.Iin_MAX = 12.5;
    c.PWM_MAX = 95;
    c.ACCURACY = 0.5;
    c.NB_CYCLE = 4;
    c.Mode_Iout = MODE_POUT;
    return c;
}

void expect_same_setpoints(const Consigne& actual, const Consigne& expected)
{
    EXPECT_EQ(actual.FREQ, expected.FREQ);
    EXPECT_EQ(actual.PHASE, expected.PHASE);
    EXPECT_EQ(actual.INTERLEAVING, expected.INTERLEAVING);
    EXPECT_EQ(actual.Vin_START, expected.Vin_START);
    EXPECT_EQ(actual.Vin_STOP, expected.Vin_STOP);
    EXPECT_EQ(actual.Vin_STEP, expected.Vin_STEP);
    EXPECT_EQ(actual.Pout_START, expected.Pout_START);
    EXPECT_EQ(actual.Pout_STOP, expected.Pout_STOP);
    EXPECT_EQ(actual.Pout_STEP, expected.Pout_STEP);
    EXPECT_EQ(actual.Vout_START, expected.Vout_START);
    EXPECT_EQ(actual.Vout_STOP, expected.Vout_STOP);
    EXPECT_EQ(actual.Vout_STEP, expected.Vout_STEP);
    EXPECT_EQ(actual.DELAY, expected.DELAY);
    EXPECT_EQ(actual.DELAY_CAL, expected.DELAY_CAL);
    EXPECT_EQ(actual.Kp, expected.Kp);
    EXPECT_EQ(actual.Ki, expected.Ki);
    EXPECT_EQ(actual.Vout_MAX, expected.Vout_MAX);
    EXPECT_EQ(actual.Iin_MAX, expected.Iin_MAX);
    EXPECT_EQ(actual.PWM_MAX, expected.PWM_MAX);
    EXPECT_EQ(actual.ACCURACY, expected.ACCURACY);
    EXPECT_EQ(actual.NB_CYCLE, expected.NB_CYCLE);
    EXPECT_EQ(actual.Mode_Iout, expected.Mode_Iout);
}

std::string document(const std::string& children, const std::string& root = "CONFIG")
{
    return "<?xml version=\"1.0\"?>\n<" + root + ">" + children + "</" + root + ">\n";
}

class SetpointFile : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        memset(&consigne, 0, sizeof consigne);
    }
};

TEST_F(SetpointFile, SavesTheRecordInTheFileLayout)
{
    consigne = goldenSetpoints();
    EXPECT_EQ(save_consigne_xml("consigne.xml"), 0);
    EXPECT_EQ(read_file("consigne.xml"), golden("consigne.xml"));
    EXPECT_TRUE(logged().empty());
}

TEST_F(SetpointFile, LoadsWhatItSavesAndSavesItAgainUnchanged)
{
    write_file("in.xml", golden("consigne.xml"));
    ASSERT_EQ(load_consigne_xml("in.xml"), 0);
    expect_same_setpoints(consigne, goldenSetpoints());
    ASSERT_EQ(save_consigne_xml("out.xml"), 0);
    EXPECT_EQ(read_file("out.xml"), golden("consigne.xml"));
}

TEST_F(SetpointFile, KeepsFourSignificantDigitsAndExactIntegers)
{
    consigne.Kp = 0.12345;
    consigne.FREQ = 123456.7;
    consigne.Ki = -9.99951e-300;
    consigne.DELAY = INT_MAX;
    consigne.NB_CYCLE = INT_MIN;
    ASSERT_EQ(save_consigne_xml("consigne.xml"), 0);
    memset(&consigne, 0, sizeof consigne);
    ASSERT_EQ(load_consigne_xml("consigne.xml"), 0);
    EXPECT_DOUBLE_EQ(consigne.Kp, 0.1235);
    EXPECT_DOUBLE_EQ(consigne.FREQ, 123500);
    EXPECT_DOUBLE_EQ(consigne.Ki, -1.000e-299);
    EXPECT_EQ(consigne.DELAY, INT_MAX);
    EXPECT_EQ(consigne.NB_CYCLE, INT_MIN);
}

// The program runs in the operator's locale, which may write a decimal comma;
// the file never does.
TEST_F(SetpointFile, NumbersIgnoreTheOperatorsDecimalComma)
{
    const std::string locales = directory + "/locales";
    std::filesystem::create_directory(locales);
    std::string build = "localedef -c -i fr_FR -f UTF-8 " + locales + "/fr_FR.UTF-8 >/dev/null 2>&1";
    [[maybe_unused]] int built = system(build.c_str());  // warnings give a non-zero status
    setenv("LOCPATH", locales.c_str(), 1);
    const bool french = setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    if (!french) GTEST_SKIP() << "no fr_FR.UTF-8 locale could be built";
    EXPECT_STREQ(localeconv()->decimal_point, ",");

    consigne = goldenSetpoints();
    EXPECT_EQ(save_consigne_xml("consigne.xml"), 0);
    memset(&consigne, 0, sizeof consigne);
    EXPECT_EQ(load_consigne_xml("consigne.xml"), 0);
    setlocale(LC_ALL, "C");
    EXPECT_EQ(read_file("consigne.xml"), golden("consigne.xml"));
    expect_same_setpoints(consigne, goldenSetpoints());
}

// Element texts that are wholly a number, white space around it allowed; an
// integer field drops the fraction. (Texts that are not are refused: see
// file_reading_test.cpp.)
TEST_F(SetpointFile, ReadsNumberTextsThatAreWhollyANumber)
{
    const struct {
        const char* text;
        int integer;  // NB_CYCLE
        double real;  // FREQ
    } cases[] = {
        {"3.000E+00", 3, 3.0},
        {" \t\n 42 \n", 42, 42.0},
        {"-17", -17, -17.0},
        {"+5", 5, 5.0},
        {"1.5e3", 1500, 1500.0},
        {"2147483647", INT_MAX, 2147483647.0},
        {"-2147483648", INT_MIN, -2147483648.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file("in.xml", document(std::string("<NB_CYCLE>") + c.text + "</NB_CYCLE><FREQ>" + c.text + "</FREQ>"));
        ASSERT_EQ(load_consigne_xml("in.xml"), 0);
        EXPECT_EQ(consigne.NB_CYCLE, c.integer);
        EXPECT_DOUBLE_EQ(consigne.FREQ, c.real);
    }
    // The largest finite double is read as itself.
    write_file("in.xml", document("<FREQ>1.7976931348623157e308</FREQ>"));
    ASSERT_EQ(load_consigne_xml("in.xml"), 0);
    EXPECT_EQ(consigne.FREQ, DBL_MAX);
}

// A number that is not what it says is refused, not cut or rounded to a bound:
// one line names each such element with its text, and nothing of the file is applied.
TEST_F(SetpointFile, RefusesNumbersThatAreNotWhatTheySay)
{
    const std::string fourHundredNines(400, '9');
    const struct {
        std::string children;
        std::string said;
    } cases[] = {
        {"<FREQ>1e400</FREQ>", "<FREQ> holds \"1e400\", not a number"},
        {"<Kp>-1e400</Kp>", "<Kp> holds \"-1e400\", not a number"},
        {"<FREQ>" + fourHundredNines + "</FREQ>", "<FREQ> holds \"" + fourHundredNines + "\", not a number"},
        {"<NB_CYCLE>2.5</NB_CYCLE>", "<NB_CYCLE> holds \"2.5\", not a whole number"},
        {"<PHASE>1.5</PHASE>", "<PHASE> holds \"1.5\", not a whole number"},
        {"<DELAY>0.5</DELAY>", "<DELAY> holds \"0.5\", not a whole number"},
        {"<NB_CYCLE>99999999999</NB_CYCLE>", "<NB_CYCLE> holds \"99999999999\", not a whole number"},
        {"<Vin_STOP>&#49;2</Vin_STOP>", "<Vin_STOP> holds \"&#49;2\", not a number"},
        {"<PHASE>&#x32;</PHASE>", "<PHASE> holds \"&#x32;\", not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children.substr(0, 40));
        write_file("in.xml", document(c.children));
        consigne = goldenSetpoints();
        EXPECT_EQ(load_consigne_xml("in.xml"), -1);
        expect_same_setpoints(consigne, goldenSetpoints());
        EXPECT_EQ(logged().back(), "   ERROR " + c.said);
    }
}

TEST_F(SetpointFile, ReadsAnyRootNameChildOrderAndIgnoresOtherElements)
{
    // The golden elements in reverse order, under another root, among others;
    // only the first FREQ counts and names are matched case-sensitively.
    std::istringstream lines(golden("consigne.xml"));
    std::vector<std::string> elements;
    for (std::string line; std::getline(lines, line);)
        if (line.find("</") != std::string::npos && line.rfind("</CONFIG>", 0) != 0) elements.insert(elements.begin(), line);
    std::string children = "<EXTRA a=\"1\">7</EXTRA><freq>5</freq>";
    for (const std::string& element : elements) children += element;
    write_file("in.xml", document(children + "<FREQ>1</FREQ>", "SETPOINTS"));
    ASSERT_EQ(load_consigne_xml("in.xml"), 0);
    expect_same_setpoints(consigne, goldenSetpoints());
}

TEST_F(SetpointFile, MissingElementsKeepTheirValues)
{
    consigne = goldenSetpoints();
    write_file("in.xml", document("<Kp>7</Kp>"));
    ASSERT_EQ(load_consigne_xml("in.xml"), 0);
    Consigne expected = goldenSetpoints();
    expected.Kp = 7;
    expect_same_setpoints(consigne, expected);
}

// Settle mode's set-points follow the others only while it is on; a file
// without them (every file written before them) means fixed waits, whatever
// the record held before the load.
TEST_F(SetpointFile, SettleModeIsWrittenOnlyWhenOnAndOffInFilesWithoutIt)
{
    consigne = goldenSetpoints();
    consigne.SETTLE_N = 7;  // kept for when it is switched on, not written while off
    ASSERT_EQ(save_consigne_xml("off.xml"), 0);
    EXPECT_EQ(read_file("off.xml"), golden("consigne.xml"));

    consigne.SETTLE = SETTLE_TOLERANCE;
    consigne.SETTLE_TOL = 0.25;
    ASSERT_EQ(save_consigne_xml("on.xml"), 0);
    std::string expected = golden("consigne.xml");
    const std::string settle = "<SETTLE>2</SETTLE>\n<SETTLE_N>7</SETTLE_N>\n<SETTLE_TOL>2.500E-01</SETTLE_TOL>\n";
    expected.insert(expected.find("</CONFIG>"), settle);
    EXPECT_EQ(read_file("on.xml"), expected);

    consigne = Consigne{};
    ASSERT_EQ(load_consigne_xml("on.xml"), 0);
    EXPECT_EQ(consigne.SETTLE, SETTLE_TOLERANCE);
    EXPECT_EQ(consigne.SETTLE_N, 7);
    EXPECT_EQ(consigne.SETTLE_TOL, 0.25);
    ASSERT_EQ(load_consigne_xml("off.xml"), 0);
    EXPECT_EQ(consigne.SETTLE, SETTLE_OFF);
    expect_same_setpoints(consigne, goldenSetpoints());
}

// Whatever the file holds, a failed load changes nothing and logs the announcement and the path.
TEST_F(SetpointFile, AnUnreadableFileFailsAndChangesNothing)
{
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"malformed", document("<FREQ>1</FRQ>")},
        {"unclosed root", "<?xml version=\"1.0\"?>\n<CONFIG><FREQ>1</FREQ>"},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe<\x80>", 16)},
        {"empty", ""},
        {"declaration only", "<?xml version=\"1.0\"?>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        consigne = goldenSetpoints();
        write_file("in.xml", c.content);
        EXPECT_EQ(load_consigne_xml("in.xml"), -1);
        expect_same_setpoints(consigne, goldenSetpoints());
    }
    std::filesystem::create_directory("a directory");
    EXPECT_EQ(load_consigne_xml("a directory"), -1);
    EXPECT_EQ(load_consigne_xml("missing.xml"), -1);
    expect_same_setpoints(consigne, goldenSetpoints());

    std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 5, lines.end()),
                ElementsAre("Load file consigne.xml", "a directory", "   ERROR not a regular file",
                            "Load file consigne.xml", "missing.xml"));
}

// A declared entity is neither expanded nor fetched: it stays text, which is no number.
TEST_F(SetpointFile, NeverExpandsOrFetchesEntities)
{
    write_file("secret.txt", "42");
    std::string laughs = "<!ENTITY lol0 \"42\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + replace_all("&lolX;&lolX;&lolX;&lolX;&lolX;&lolX;&lolX;&lolX;&lolX;&lolX;", "X", std::to_string(i - 1)) + "\">";
    write_file("in.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE CONFIG [" + laughs +
                             "<!ENTITY secret SYSTEM \"file://" + directory + "/secret.txt\">]>\n"
                             "<CONFIG><FREQ>&lol9;</FREQ><DELAY>&secret;</DELAY><Kp>&lt;1</Kp><Ki>&#x32;</Ki></CONFIG>\n");
    consigne = goldenSetpoints();
    ASSERT_EQ(load_consigne_xml("in.xml"), -1);
    expect_same_setpoints(consigne, goldenSetpoints());
    EXPECT_EQ(logged().back(), "   ERROR <FREQ> holds \"&lol9;\", not a number; <DELAY> holds \"&secret;\", not a "
                               "whole number; <Kp> holds \"&lt;1\", not a number; <Ki> holds \"&#x32;\", not a number");
}

// A file beyond the size of any set-point file, and texts that are not UTF-8,
// fail the load whole.
TEST_F(SetpointFile, RefusesHugeFilesAndInvalidTexts)
{
    consigne = goldenSetpoints();
    write_file("in.xml", document("<Kp>" + std::string(5 * 1024 * 1024, '7') + "</Kp>"));
    EXPECT_EQ(load_consigne_xml("in.xml"), -1);
    EXPECT_EQ(logged().back(), "   ERROR larger than 4194304 bytes");
    write_file("in.xml", document("<Kp>" + std::string(1024 * 1024, '7') + "</Kp>" +
                                  "<NB_CYCLE>5\xff\xfe\xc0</NB_CYCLE><PHASE>\xed\xa0\x80" "3</PHASE>"));
    EXPECT_EQ(load_consigne_xml("in.xml"), -1);
    EXPECT_THAT(logged().back(), ::testing::HasSubstr("<NB_CYCLE> holds \"5"));
    expect_same_setpoints(consigne, goldenSetpoints());
}

// Saving where no file can be written is reported, not passed over.
TEST_F(SetpointFile, AFileThatCannotBeWrittenIsReported)
{
    EXPECT_EQ(save_consigne_xml("no such directory/consigne.xml"), -1);
    EXPECT_THAT(logged(), ElementsAre("save file consigne.xml", "no such directory/consigne.xml"));
}

}  // namespace

namespace {

// A save that cannot be completed leaves the file it would have replaced whole.
TEST_F(SetpointFile, AFailedSaveKeepsThePreviousFile)
{
    consigne = goldenSetpoints();
    ASSERT_EQ(save_consigne_xml("kept.xml"), 0);
    const std::string before = read_file("kept.xml");
    std::filesystem::create_directory("kept.xml.part");  // the new text has nowhere to go
    consigne.FREQ = 250000;
    EXPECT_EQ(save_consigne_xml("kept.xml"), -1);
    EXPECT_EQ(read_file("kept.xml"), before);
}

}  // namespace
