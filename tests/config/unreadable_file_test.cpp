// Saving over the two files never destroys what could not be read, keeps the
// file's mode and its symbolic link, and texts are cut on character bounds.
#include <gmock/gmock.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <optional>

#include "config/bench_file.h"
#include "config/factory.h"
#include "config/setpoint_file.h"
#include "config/xml_file.h"
#include "model/bench.h"
#include "tests/config/config_test_support.h"

using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

// Takes from this thread the capabilities that let root read any file, so
// that a mode 000 file is unreadable as it is for an operator; given back
// at the end of the scope. Capabilities are per thread: nothing else changes.
class WithoutReadOverride {
public:
    WithoutReadOverride()
    {
        syscall(SYS_capget, &header, saved);
        __user_cap_data_struct reduced[2];
        memcpy(reduced, saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header, reduced);
    }
    ~WithoutReadOverride() { syscall(SYS_capset, &header, saved); }

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
};

// One of the two files, through the program's own load and save.
struct FileUnderTest {
    const char* name;
    std::function<int()> load;
    std::function<int()> save;
};

const FileUnderTest files[] = {
    {"config_Korvex.xml", load_xml, save_xml},
    {"consigne.xml", [] { return load_consigne_xml("consigne.xml"); }, [] { return save_consigne_xml("consigne.xml"); }},
};

// The ways an operator's file fails to load; each plants its fault in place of the file.
struct Fault {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool unreadable;  // loaded without root's read override
    bool notAFile;    // the load says so on an error line
};

const std::string UNCLOSED = "<?xml version=\"1.0\"?>\n<CONFIG>\n<ENV racine=\"/bench\" m_V3=\"1\"/>\n<FREQ>2.500E+05</FREQ>\n";

const Fault faults[] = {
    {"closing tag missing", [](const std::string& path) { write_file(path, UNCLOSED); }, false, false},
    {"mode 000",
     [](const std::string& path) {
         write_file(path, UNCLOSED + "</CONFIG>\n");
         chmod(path.c_str(), 0);
     },
     true, false},
    {"a directory in its place", [](const std::string& path) { fs::create_directory(path); }, false, true},
};

class UnreadableFile : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        memset(&benchConfig, 0, sizeof benchConfig);
        memset(&consigne, 0, sizeof consigne);
        init_usine();
    }
    // The names in the working directory that start with the prefix.
    std::vector<std::string> names_starting(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory))
            if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A file that is there but fails to load is moved aside, whole, before the
// save writes the factory values, and the log names where it went.
TEST_F(UnreadableFile, IsMovedAsideBeforeTheFirstSave)
{
    for (const FileUnderTest& file : files) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(file.name) + ", " + fault.what);
            for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry);
            fault.plant(file.name);
            const std::string before = fs::is_regular_file(file.name) ? read_file(file.name) : "";
            const size_t linesBefore = logged().size();
            {
                std::optional<WithoutReadOverride> operatorRights;
                if (fault.unreadable) operatorRights.emplace();
                EXPECT_EQ(file.load(), -1);
            }
            ASSERT_EQ(file.save(), 0);

            std::vector<std::string> aside = names_starting(std::string(file.name) + ".unreadable-");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_THAT(aside[0], ::testing::MatchesRegex(std::string(".*\\.unreadable-[0-9]{8}-[0-9]{6}")));
            if (fs::is_regular_file(aside[0])) {
                EXPECT_EQ(read_file(aside[0]), before);
            }
            EXPECT_TRUE(fs::is_regular_file(file.name));
            std::vector<std::string> lines = logged();
            lines.erase(lines.begin(), lines.begin() + long(linesBefore));
            if (fault.notAFile) {
                ASSERT_GE(lines.size(), 3u);
                EXPECT_EQ(lines[2], "   ERROR not a regular file");
                lines.erase(lines.begin() + 2);
            }
            EXPECT_THAT(lines, ElementsAre("Load file " + std::string(file.name), ::testing::_,
                                           ::testing::AllOf(::testing::StartsWith("Unreadable file kept as "),
                                                            ::testing::EndsWith(aside[0]))));

            // Only the first save: the file now holds what the program wrote.
            ASSERT_EQ(file.save(), 0);
            EXPECT_EQ(names_starting(std::string(file.name) + ".unreadable-").size(), 1u);
        }
    }
}

// A file that was not there is simply written; one that loaded is simply replaced.
TEST_F(UnreadableFile, AMissingOrGoodFileIsSimplyWritten)
{
    for (const FileUnderTest& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(file.load(), -1);
        ASSERT_EQ(file.save(), 0);
        EXPECT_EQ(file.load(), 0);
        ASSERT_EQ(file.save(), 0);
        EXPECT_TRUE(names_starting(std::string(file.name) + ".").empty());
    }
    std::vector<std::string> lines = logged();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("Unreadable"); }), 0);
}

// Files moved aside within the same second never replace one another.
TEST_F(UnreadableFile, AnEarlierCopyIsNeverOverwritten)
{
    for (int round = 0; round < 3; ++round) {
        write_file("consigne.xml", "broken " + std::to_string(round));
        EXPECT_EQ(files[1].load(), -1);
        ASSERT_EQ(files[1].save(), 0);
    }
    std::vector<std::string> aside = names_starting("consigne.xml.unreadable-");
    ASSERT_EQ(aside.size(), 3u);
    std::vector<std::string> contents;
    for (const std::string& name : aside) contents.push_back(read_file(name));
    std::sort(contents.begin(), contents.end());
    EXPECT_THAT(contents, ElementsAre("broken 0", "broken 1", "broken 2"));
}

// A save keeps the mode the operator gave the file, and a new file takes the umask's.
TEST_F(UnreadableFile, ASaveKeepsTheFilesMode)
{
    const struct {
        const char* what;
        fs::perms before;
    } cases[] = {
        {"owner only", fs::perms::owner_read | fs::perms::owner_write},
        {"read-only for the group", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {"everyone writes", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)},
    };
    for (const FileUnderTest& file : files) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file.name) + ", " + c.what);
            ASSERT_EQ(file.save(), 0);
            fs::permissions(file.name, c.before);
            ASSERT_EQ(file.save(), 0);
            EXPECT_EQ(fs::status(file.name).permissions(), c.before);
        }
        fs::remove(file.name);
        const mode_t umaskNow = umask(027);
        ASSERT_EQ(file.save(), 0);
        umask(umaskNow);
        EXPECT_EQ(fs::status(file.name).permissions(), fs::perms(0640));
    }
}

// Through a symbolic link the file it names is replaced and the link stays a
// link: relative or absolute, through a chain of links. When what it names
// could not be read, the link itself is moved aside, never the file it names
// (which may be anybody's), and a regular file takes its place.
TEST_F(UnreadableFile, ASaveWritesThroughSymbolicLinks)
{
    fs::create_directories("bench/setup");
    const struct {
        const char* what;
        std::function<void(const std::string&)> link;
    } cases[] = {
        {"relative", [](const std::string& name) { fs::create_symlink("bench/setup/" + name, name); }},
        {"absolute", [this](const std::string& name) { fs::create_symlink(directory + "/bench/setup/" + name, name); }},
        {"a chain",
         [](const std::string& name) {
             fs::create_symlink("setup/" + name, "bench/" + name);
             fs::create_symlink("bench/" + name, name);
         }},
    };
    for (const FileUnderTest& file : files) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file.name) + ", " + c.what);
            fs::remove_all("bench");
            fs::create_directories("bench/setup");
            fs::remove(file.name);
            c.link(file.name);
            const std::string target = std::string("bench/setup/") + file.name;

            ASSERT_EQ(file.save(), 0);  // the target did not exist yet
            EXPECT_TRUE(fs::is_symlink(file.name));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_EQ(file.load(), 0);

            write_file(target, "not XML");
            EXPECT_EQ(file.load(), -1);
            ASSERT_EQ(file.save(), 0);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file.name)));
            EXPECT_EQ(read_file(target), "not XML");
            EXPECT_EQ(file.load(), 0);
            const std::vector<std::string> aside = names_starting(std::string(file.name) + ".unreadable-");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(fs::is_symlink(aside[0]));
            EXPECT_EQ(read_file(aside[0]), "not XML");
            fs::remove(aside[0]);
        }
    }
}

// A whole set-point file but for one element that is not what it says.
struct PartlyRead {
    const char* what;
    const char* name;      // the element
    const char* text;      // its text in the file
    bool throughLink;      // consigne.xml a symbolic link to the file
};

const PartlyRead partlyRead[] = {
    {"a decimal comma", "Vin_STOP", "12,5", false},
    {"empty", "Vin_STOP", "", false},
    {"beyond the double range", "Vin_STOP", "1e400", false},
    {"cycles with a fraction", "NB_CYCLE", "2.5", false},
    {"phases with a fraction", "PHASE", "1.5", false},
    {"a character reference", "Vin_STOP", "&#49;2", false},
    {"a wait with a fraction", "DELAY", "0.5", false},
    {"a decimal comma, through a symbolic link", "Vin_STOP", "12,5", true},
};

// A set-point file that did not load whole is never saved over: the quit's
// save sets it aside byte for byte (a link as the link, the file it names
// untouched) and writes the values in use to a fresh regular file.
TEST_F(UnreadableFile, ASetpointFileThatDidNotLoadWholeIsSetAsideByteForByte)
{
    consigne = Consigne{};
    consigne.FREQ = 2.5e5, consigne.PHASE = 2, consigne.Vin_START = 12, consigne.Vin_STOP = 24, consigne.DELAY = 3;
    consigne.NB_CYCLE = 4;
    ASSERT_EQ(save_consigne_xml("whole.xml"), 0);
    const std::string whole = read_file("whole.xml");
    init_usine();
    const Consigne inUse = consigne;
    ASSERT_EQ(save_consigne_xml("in_use.xml"), 0);
    const std::string inUseText = read_file("in_use.xml");

    for (const PartlyRead& c : partlyRead) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(directory))
            if (entry.path().filename().string().starts_with("consigne") || entry.path().filename() == "bench")
                fs::remove_all(entry);
        const std::string element = std::string("<") + c.name + ">";
        const size_t from = whole.find(element), to = whole.find("</", from);
        ASSERT_NE(from, std::string::npos);
        const std::string text = whole.substr(0, from + element.size()) + c.text + whole.substr(to);
        const std::string file = c.throughLink ? "bench/consigne.xml" : "consigne.xml";
        if (c.throughLink) {
            fs::create_directory("bench");
            fs::create_symlink(file, "consigne.xml");
        }
        write_file(file, text);

        consigne = inUse;
        EXPECT_EQ(load_consigne_xml("consigne.xml"), -1);
        EXPECT_EQ(logged().back(), format_c("   ERROR <%s> holds \"%s\", not a%s number", c.name, c.text,
                                            std::string(c.name) == "Vin_STOP" ? "" : " whole"));
        ASSERT_EQ(save_consigne_xml("consigne.xml"), 0);  // as the quit does

        if (c.throughLink) {
            EXPECT_EQ(read_file(file), text) << "the file the link names is as it was";
        }
        const std::vector<std::string> aside = names_starting("consigne.xml.unreadable-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::is_symlink(aside[0]), c.throughLink) << "a link is set aside as the link";
        EXPECT_EQ(read_file(aside[0]), text);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("consigne.xml")));
        EXPECT_EQ(read_file("consigne.xml"), inUseText) << "the quit writes the values in use";
    }
}

// A text cut to its field never ends inside a UTF-8 character: the cut falls
// before a character that does not fit whole.
TEST(CopyText, NeverCutsInsideAUtf8Character)
{
    const struct {
        const char* text;
        size_t field;
        const char* kept;
    } cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"ab\xc3\xa9", 5, "ab\xc3\xa9"},              // é fits
        {"abc\xc3\xa9", 5, "abc"},                    // é would be cut after its lead byte
        {"a\xe2\x82\xac", 3, "a"},                   // € cut after its lead byte
        {"a\xe2\x82\xac", 5, "a\xe2\x82\xac"},
        {"\xf0\x9f\x94\x8c" "x", 4, ""},             // a four-byte character cut after three
        {"\xf0\x9f\x94\x8c" "x", 5, "\xf0\x9f\x94\x8c"},
        {"\xc3\xa9\xc3\xa9", 4, "\xc3\xa9"},
        {"ab\x80\x80\x80\x80\x80", 5, "ab\x80\x80"},  // not UTF-8: cut where it falls
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char field[8];
        memset(field, 'Z', sizeof field);
        copy_text(std::span<char>(field, c.field), c.text);
        EXPECT_STREQ(field, c.kept);
        EXPECT_EQ(field[c.field], 'Z');
    }
}

}  // namespace
