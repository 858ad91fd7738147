// Reading the two XML files never hangs, never fills the memory and never
// takes part of a text for a number: only a regular file of a set-point
// file's size is read, and a field that is not wholly a number fails the
// whole load (named in the log), whatever the locale; the record keeps its
// previous values.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <functional>

#include "config/bench_file.h"
#include "config/setpoint_file.h"
#include "model/bench.h"
#include "tests/config/config_test_support.h"

using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

std::string setpoint_document(const std::string& children)
{
    return "<?xml version=\"1.0\"?>\n<CONFIG>\n" + children + "</CONFIG>\n";
}

// A record whose every value a bad file would be seen to change.
Consigne before_load()
{
    Consigne c{};
    c.FREQ = 1e5, c.PHASE = 2, c.Vin_START = 24, c.Vin_STOP = 36, c.Vin_STEP = 6, c.NB_CYCLE = 3, c.Mode_Iout = 1;
    return c;
}

struct SetpointCase {
    const char* what;
    std::function<std::string()> plant;  // makes the file, gives its path
    const char* logged;                  // the error line's text, a part of it
};

class FileReading : public ConfigTest {};

// Each way a set-point file is refused: promptly, with the reason logged after
// the two failure lines, and the record as it was.
TEST_F(FileReading, RefusedSetpointFilesChangeNothing)
{
    const SetpointCase cases[] = {
        {"a decimal comma",
         [] {
             write_file("in.xml", setpoint_document("<Vin_START>12,5</Vin_START>"));
             return std::string("in.xml");
         },
         "<Vin_START> holds \"12,5\", not a number"},
        {"a word",
         [] {
             write_file("in.xml", setpoint_document("<Vin_STOP>twelve</Vin_STOP>"));
             return std::string("in.xml");
         },
         "<Vin_STOP> holds \"twelve\", not a number"},
        {"an undeclared entity",
         [] {
             write_file("in.xml", setpoint_document("<PHASE>&x;</PHASE>"));
             return std::string("in.xml");
         },
         "<PHASE> holds \"&x;\", not a whole number"},
        {"an empty element",
         [] {
             write_file("in.xml", setpoint_document("<DELAY></DELAY>"));
             return std::string("in.xml");
         },
         "<DELAY> holds \"\", not a whole number"},
        {"one good element and one bad: nothing of it applied",
         [] {
             write_file("in.xml", setpoint_document("<FREQ>2.500E+05</FREQ>\n<NB_CYCLE>3 cycles</NB_CYCLE>"));
             return std::string("in.xml");
         },
         "<NB_CYCLE> holds \"3 cycles\", not a whole number"},
        {"not a number, infinite", [] {
             write_file("in.xml", setpoint_document("<Kp>inf</Kp><Ki>nan</Ki>"));
             return std::string("in.xml");
         },
         "<Kp> holds \"inf\", not a number; <Ki> holds \"nan\", not a number"},
        {"a FIFO",
         [] {
             mkfifo("fifo.xml", 0600);
             return std::string("fifo.xml");
         },
         "not a regular file"},
        {"an endless device", [] { return std::string("/dev/zero"); }, "not a regular file"},
        {"a file of 200 MB",
         [] {
             write_file("huge.xml", "");
             fs::resize_file("huge.xml", 200u << 20);
             return std::string("huge.xml");
         },
         "larger than 4194304 bytes"},
    };
    // A decimal comma in the operator's locale changes nothing either.
    const std::string previousLocale = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "fr_FR.UTF-8");
    for (const SetpointCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.plant();
        consigne = before_load();
        const size_t linesBefore = logged().size();
        EXPECT_EQ(load_consigne_xml(path.c_str()), -1);
        EXPECT_TRUE(consigne == before_load());
        const std::vector<std::string> lines = logged();
        ASSERT_EQ(lines.size(), linesBefore + 3);
        EXPECT_EQ(lines[linesBefore], "Load file consigne.xml");
        EXPECT_EQ(lines[linesBefore + 1], path);
        EXPECT_THAT(lines[linesBefore + 2], ::testing::StartsWith("   ERROR "));
        EXPECT_THAT(lines[linesBefore + 2], HasSubstr(c.logged));
    }
    setlocale(LC_ALL, previousLocale.c_str());
}

// Numbers written by the program, and by hand with spaces around them, read back.
TEST_F(FileReading, WholeNumbersLoad)
{
    write_file("in.xml", setpoint_document("<Vin_START> 1.250E+01 </Vin_START>\n<NB_CYCLE>\n2.000E+00\n</NB_CYCLE>"));
    consigne = before_load();
    ASSERT_EQ(load_consigne_xml("in.xml"), 0);
    EXPECT_EQ(consigne.Vin_START, 12.5);
    EXPECT_EQ(consigne.NB_CYCLE, 2);
}

// The bench file is read the same way: a FIFO or a device is refused at once.
TEST_F(FileReading, BenchFileThatIsNoRegularFile)
{
    mkfifo("fifo.xml", 0600);
    for (const char* path : {"fifo.xml", "/dev/zero"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(load_xml_from(path), -1);
        EXPECT_EQ(logged().back(), "   ERROR not a regular file");
    }
}

}  // namespace
