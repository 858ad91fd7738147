/*
 * Tests how the bench configuration file is written and read back, working through the global
 * records benchConfig, consigne and setpointTolerances. Each test starts in a fresh scratch
 * working directory with both records zeroed. It calls init_usine, save_xml and load_xml, then
 * checks the record fields, the saved text against committed golden documents, and the log lines
 * that logged() returns. Because the records are compared as raw bytes, a failed or partial load
 * can be shown to have left every other field, and even the padding, as it was.
 */
#include <gmock/gmock.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "config/bench_file.h"
#include "config/factory.h"
#include "model/bench.h"
#include "tests/config/config_test_support.h"

using ::testing::ElementsAre;

namespace {

// A relative name, so every save and load touches the file in the test's own scratch directory.
const char* const BENCH_FILE = "config_Korvex.xml";

std::string bench_document(const std::string& children, const std::string& root = "CONFIG")
{
    // With the default root, the children are wrapped as a complete CONFIG document; the root can
    // be renamed to show that the reader does not depend on it.
    return "<?xml version=\"1.0\"?>\n<" + root + ">\n" + children + "</" + root + ">\n";
}

class BenchFile : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // Zeroing the records, padding included, lets snapshot() compare them byte for byte, and
        // keeps values from earlier tests from leaking in.
        memset(&benchConfig, 0, sizeof benchConfig);
        memset(&consigne, 0, sizeof consigne);
    }
    // The record as bytes, to show that a failed load changed nothing.
    static std::string snapshot() { return std::string(reinterpret_cast<const char*>(&benchConfig), sizeof benchConfig); }
};

// The fields that the factory reset does not touch keep what they held.
TEST_F(BenchFile, FactoryResetSavesTheDocumentLayoutByteForByte)
{
    Instrument& power = benchConfig.instruments[POWER];
    power.session = 77;
    power.connected = 1;
    copy_text(power.manufacturer, "MAKER");
    copy_text(benchConfig.racine, "/elsewhere");
    benchConfig.m_P4 = 1;
    consigne.Mode_Iout = MODE_PWM;
    consigne.NB_CYCLE = 9;
    consigne.FREQ = 1e5;

    EXPECT_EQ(init_usine(), 0);
    EXPECT_EQ(power.session, 77u);
    EXPECT_EQ(power.connected, 1);
    EXPECT_STREQ(power.manufacturer, "MAKER");
    EXPECT_EQ(consigne.Mode_Iout, MODE_IOUT);
    EXPECT_EQ(consigne.NB_CYCLE, 1);
    EXPECT_EQ(consigne.FREQ, 1e5);

    ASSERT_EQ(save_xml(), 0);
    // The factory document names the scratch directory where the golden file holds @RACINE@, so
    // the "/elsewhere" set above was replaced by the reset.
    EXPECT_EQ(read_file(BENCH_FILE), replace_all(golden("config_Korvex_factory.xml"), "@RACINE@", directory));
    EXPECT_TRUE(logged().empty());
}

TEST_F(BenchFile, LoadsWhatItSavesAndSavesItAgainUnchanged)
{
    write_file(BENCH_FILE, golden("config_Korvex_bench.xml"));
    ASSERT_EQ(load_xml(), 0);

    // The round trip keeps an ampersand, angle brackets, quotes and a newline, so the saver must
    // escape them and the loader must unescape them.
    EXPECT_STREQ(benchConfig.racine, "/home/op/bench & <data> \"2015\"\n");
    EXPECT_EQ(benchConfig.m_P4, 1);
    EXPECT_EQ(benchConfig.panels[TOP].left, -40);
    EXPECT_EQ(benchConfig.panels[GRAPH].width, 455);
    const Instrument& power = benchConfig.instruments[POWER];
    EXPECT_EQ(power.LANG, 1);
    EXPECT_EQ(power.RS232_num, 3);
    EXPECT_EQ(power.baudRate, 19200);
    EXPECT_EQ(power.dataBits, '7');
    EXPECT_EQ(power.parity, 'E');
    EXPECT_EQ(power.termchar, '\r');
    EXPECT_EQ(benchConfig.instruments[LOAD].dataBits, 8);  // the code 8, not the digit
    EXPECT_EQ(benchConfig.instruments[LOAD].termchar, 0);
    EXPECT_EQ(benchConfig.instruments[LOAD].GPIB_numcarte, 1);
    EXPECT_STREQ(benchConfig.instruments[AFG].USB_num, "USB0::0x0957::0x2807::MY57401234::0::INSTR");
    EXPECT_EQ(benchConfig.instruments[AFG_2].ETH_numcarte, 2);
    EXPECT_EQ(static_cast<unsigned char>(benchConfig.instruments[PM].dataBits), 255);
    EXPECT_TRUE(logged().empty());

    ASSERT_EQ(save_xml(), 0);
    EXPECT_EQ(read_file(BENCH_FILE), golden("config_Korvex_bench.xml"));
}

// The serial settings are stored as the character with the code's low eight bits.
TEST_F(BenchFile, SerialCodesKeepTheirLowEightBits)
{
    const struct {
        const char* text;
        int code;
    } cases[] = {{"56", '8'}, {"8", 8}, {"300", 300 & 0xFF}, {"-1", 255}, {"  78xyz", 'N'}, {"N", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(BENCH_FILE, bench_document(std::string("<INSTRUMENT><LOAD><RS232 flow=\"") + c.text + "\"/></LOAD></INSTRUMENT>"));
        ASSERT_EQ(load_xml(), 0);
        EXPECT_EQ(static_cast<unsigned char>(benchConfig.instruments[LOAD].flow), c.code);
    }
}

// Shows that the root name does not matter and that unknown elements and attributes are skipped.
// Element names are case-sensitive, since <pm> changes nothing. For a repeated element only the
// first is read: PM keeps typeCOM 2 and m_I4 stays 1.
TEST_F(BenchFile, ReadsAnyRootNameChildOrderAndIgnoresOtherElements)
{
    write_file(BENCH_FILE, bench_document(
                               "<EXTRA racine=\"no\"/>"
                               "<INSTRUMENT><PM typeCOM=\"2\" extra=\"1\"><ETH numcarte=\"4\" num=\"127.0.0.1\"/>"
                               "<USB num=\"USB0::1::INSTR\"/></PM><pm typeCOM=\"3\"/><PM typeCOM=\"1\"/></INSTRUMENT>"
                               "<PANEL><INFO width=\"5\" top=\"6\"/></PANEL>"
                               "<ENV m_I4=\"1\" racine=\"/r\"/><ENV m_I4=\"2\"/>",
                               "BENCH"));
    ASSERT_EQ(load_xml(), 0);
    EXPECT_STREQ(benchConfig.racine, "/r");
    EXPECT_EQ(benchConfig.m_I4, 1);
    EXPECT_EQ(benchConfig.panels[INFO].top, 6);
    EXPECT_EQ(benchConfig.panels[INFO].width, 5);
    EXPECT_EQ(benchConfig.instruments[PM].typeCOM, 2);
    EXPECT_EQ(benchConfig.instruments[PM].ETH_numcarte, 4);
    EXPECT_STREQ(benchConfig.instruments[PM].USB_num, "USB0::1::INSTR");
}

// The set-point check's tolerances: the defaults without the element, each
// attribute read, each value that is not above 0 refused with its reason
// (the default kept), and the element written back once the file has it.
TEST_F(BenchFile, SetpointTolerancesLoadOrAreRefusedWithTheirReason)
{
    write_file(BENCH_FILE, bench_document("<ENV racine=\"/r\"/>"));
    ASSERT_EQ(load_xml(), 0);
    // Without a SETPOINT_CHECK element the defaults are 1 V and 0.2 A.
    EXPECT_EQ(setpointTolerances.vin, 1.0);
    EXPECT_EQ(setpointTolerances.iout, 0.2);

    struct Case {
        const char* attributes;
        double vin, iout;
        const char* refusal;  // null: none
    };
    const Case cases[] = {
        {"vin_tolerance=\"0.5\" iout_tolerance=\"0.05\"", 0.5, 0.05, nullptr},
        {"vin_tolerance=\"0\"", 1.0, 0.2, "   ERROR <SETPOINT_CHECK vin_tolerance> holds \"0\": a tolerance is a number above 0; 1 V kept"},
        {"iout_tolerance=\"-1\"", 1.0, 0.2, "   ERROR <SETPOINT_CHECK iout_tolerance> holds \"-1\": a tolerance is a number above 0; 0.2 A kept"},
        {"vin_tolerance=\"nan\"", 1.0, 0.2, "   ERROR <SETPOINT_CHECK vin_tolerance> holds \"nan\": a tolerance is a number above 0; 1 V kept"},
        {"vin_tolerance=\"1,5\"", 1.0, 0.2, "   ERROR <SETPOINT_CHECK vin_tolerance> holds \"1,5\": a tolerance is a number above 0; 1 V kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        write_file(BENCH_FILE, bench_document(std::string("<SETPOINT_CHECK ") + c.attributes + "/>"));
        ASSERT_EQ(load_xml(), 0);
        EXPECT_EQ(setpointTolerances.vin, c.vin);
        EXPECT_EQ(setpointTolerances.iout, c.iout);
        if (c.refusal) EXPECT_THAT(logged(), ::testing::Contains(c.refusal));
    }
    write_file(BENCH_FILE, bench_document("<SETPOINT_CHECK vin_tolerance=\"0.5\"/>"));
    ASSERT_EQ(load_xml(), 0);
    ASSERT_EQ(save_xml(), 0);
    // The saved element has both attributes in three-decimal exponent form, and the one missing
    // from the file is written with its default.
    EXPECT_THAT(read_file(BENCH_FILE),
                ::testing::HasSubstr("<SETPOINT_CHECK vin_tolerance=\"5.000E-01\" iout_tolerance=\"2.000E-01\"/>"));
    // The fixture's SetUp does not clear this global, so it is restored here for the tests that
    // follow.
    setpointTolerances = SetpointTolerances{};
}

TEST_F(BenchFile, MissingElementsAndAttributesKeepTheirValues)
{
    init_usine();
    benchConfig.instruments[AFG].nbmodule = 3;
    std::string before = snapshot();
    write_file(BENCH_FILE, bench_document("<PANEL><LOG height=\"\"/></PANEL><INSTRUMENT><AFG><GPIB/></AFG></INSTRUMENT>"));
    ASSERT_EQ(load_xml(), 0);
    // An attribute that is present but empty reads as 0, while the empty GPIB element leaves every
    // AFG field as it was.
    EXPECT_EQ(benchConfig.panels[LOG].height, 0);  // present but empty: no numeric prefix
    benchConfig.panels[LOG].height = 100;
    // Putting height back to the value it held after init_usine makes the bytes match, so nothing
    // else was changed.
    EXPECT_EQ(snapshot(), before);
}

// Texts longer than their field are cut to it, number texts to the longest one read.
TEST_F(BenchFile, LongTextsAreCutToTheirFields)
{
    const std::string huge(1024 * 1024, 'r');
    const std::string digits(10000, '9');
    write_file(BENCH_FILE, bench_document("<ENV racine=\"" + huge + "\" m_V3=\"" + digits + "\" m_V4=\"-" + digits + "\"/>"
                                          "<INSTRUMENT><POWER><USB num=\"" + huge + "\"/><ETH num=\"" + huge + "\"/></POWER></INSTRUMENT>"));
    ASSERT_EQ(load_xml(), 0);
    // The path field keeps PATH_SIZE - 1 characters and its terminator.
    EXPECT_EQ(std::string(benchConfig.racine), huge.substr(0, PATH_SIZE - 1));
    EXPECT_EQ(strlen(benchConfig.instruments[POWER].USB_num), sizeof benchConfig.instruments[POWER].USB_num - 1);
    EXPECT_EQ(strlen(benchConfig.instruments[POWER].ETH_num), sizeof benchConfig.instruments[POWER].ETH_num - 1);
    // A zero here shows that the cut USB and ETH texts did not run into the next field.
    EXPECT_EQ(benchConfig.instruments[POWER].GPIB_num, 0);  // the next field is untouched
    // Numbers beyond the int range saturate: the long string of nines gives INT_MAX, and its
    // negative gives INT_MIN.
    EXPECT_EQ(benchConfig.m_V3, INT_MAX);
    EXPECT_EQ(benchConfig.m_V4, INT_MIN);
}

TEST_F(BenchFile, InvalidUtf8AndEntitiesAreKeptAsText)
{
    write_file("secret.txt", "SECRET");
    write_file(BENCH_FILE, "<?xml version=\"1.0\"?>\n<!DOCTYPE CONFIG [<!ENTITY secret SYSTEM \"file://" + directory +
                               "/secret.txt\"><!ENTITY e \"expanded\">]>\n"
                               "<CONFIG><ENV racine=\"&secret;&e;\xff\xc0\x80\"/>"
                               "<INSTRUMENT><LOAD><USB num=\"&e;\"/></LOAD></INSTRUMENT></CONFIG>\n");
    ASSERT_EQ(load_xml(), 0);
    // The DTD's internal and external entities are not expanded, and the invalid UTF-8 bytes pass
    // through unchanged, so the attribute is stored exactly as written.
    EXPECT_STREQ(benchConfig.racine, "&secret;&e;\xff\xc0\x80");
    EXPECT_STREQ(benchConfig.instruments[LOAD].USB_num, "&e;");
}

TEST_F(BenchFile, AnUnreadableFileFailsAndChangesNothing)
{
    init_usine();
    const std::string before = snapshot();
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"malformed", bench_document("<ENV racine=\"x\"></PANEL>")},
        {"unquoted attribute", bench_document("<ENV m_V3=1/>")},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(BENCH_FILE, c.content);
        EXPECT_EQ(load_xml(), -1);
        EXPECT_EQ(snapshot(), before);
    }
    std::filesystem::remove(BENCH_FILE);
    EXPECT_EQ(load_xml(), -1);
    EXPECT_EQ(snapshot(), before);

    const std::string path = directory + "/" + BENCH_FILE;
    std::vector<std::string> lines = logged();
    // There are five failed loads, the four cases and the removed file, and each logs the "Load
    // file" line and the full path, so ten lines in all.
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], "Load file config_Korvex.xml");
        EXPECT_EQ(lines[i + 1], path);
    }
}

// A directory in the file's place can be neither written nor read.
TEST_F(BenchFile, AFileThatCannotBeWrittenIsReported)
{
    std::filesystem::create_directory(BENCH_FILE);
    EXPECT_EQ(save_xml(), -1);
    EXPECT_EQ(load_xml(), -1);
    const std::string path = directory + "/" + BENCH_FILE;
    // A save logs its file and path, and a load does the same before adding the error line.
    EXPECT_THAT(logged(), ElementsAre("Save file config_Korvex.xml", path, "Load file config_Korvex.xml", path,
                                      "   ERROR not a regular file"));
}

// A working directory deeper than the system's path limit (reached one
// directory at a time): the file is still written and read there, by a path
// relative to it, and no other file is touched.
TEST_F(BenchFile, AWorkingDirectoryBeyondThePathLimitKeepsItsFile)
{
    const std::string level(200, 'd');
    std::filesystem::path deep = directory;
    int levels = 0;
    // Each pass descends into a new 200-character directory, adding 201 characters to the path,
    // until the full path is at least PATH_SIZE long.
    for (; deep.string().size() < PATH_SIZE; ++levels) {
        std::filesystem::create_directory(level);
        std::filesystem::current_path(level);
        deep /= level;
    }
    EXPECT_EQ(save_xml(), 0);
    EXPECT_EQ(load_xml(), 0);
    EXPECT_TRUE(logged().empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(BENCH_FILE));
    std::filesystem::remove(BENCH_FILE);
    // After the bench file is removed the directory is empty, so the save and load created no
    // other file.
    EXPECT_TRUE(std::filesystem::is_empty("."));
    // Back up one level at a time: the tree is too deep to be removed by its path.
    for (; levels > 0; --levels) {
        // Each directory is removed from its parent, because the full path is too long to name it
        // directly.
        std::filesystem::current_path("..");
        std::filesystem::remove(level);
    }
}

}  // namespace
