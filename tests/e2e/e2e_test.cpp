// End to end: the program in a process of its own, offscreen, on benchsim,
// with an operator at its widgets (tarvolen_operated): the set-points typed
// and applied, a campaign run to its end, a second one stopped midway, Quit.
// Then everything the run leaves behind: velmora.log, the two campaign
// directories, the bench and set-point files written at shutdown, and a bench
// switched off.
#include <gmock/gmock.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "tests/app/app_fixture.h"
#include "tests/app/operator_steps.h"
#include "tests/e2e/operator_script.h"
#include "tests/instruments/fixture.h"

namespace fs = std::filesystem;
using testing::ElementsAreArray;

namespace {

constexpr int PROGRAM_TIME_OUT_MS = 60000;
const char* const slotNames[] = {"POWER", "LOAD", "AFG", "AFG_2", "PM"};
const std::string asterisks(112, '*');

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// The identity lines that follow an "INSTRUMENT" line of a connected
// instrument: "+++", then maker, model, serial number and firmware, each as
// "  <field> ". Gives what is wrong with them, or nothing.
std::string identity_fault(const std::vector<std::string>& logged, size_t instrumentLine)
{
    if (instrumentLine + 5 >= logged.size() || logged[instrumentLine + 1] != "+++") return "no identity";
    for (size_t field = instrumentLine + 2; field <= instrumentLine + 3; ++field)  // maker and model
        if (logged[field].size() <= 3 || logged[field].rfind("  ", 0) != 0) return "blank: '" + logged[field] + "'";
    return {};
}

// Each slot's port type and resource in a bench file, as "typeCOM resource".
std::map<std::string, std::string> slot_ports(const std::string& path)
{
    std::map<std::string, std::string> ports;
    QXmlStreamReader xml(QByteArray::fromStdString(read_text(path)));
    std::string slot;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const std::string name = xml.name().toString().toStdString();
        if (std::find(std::begin(slotNames), std::end(slotNames), name) != std::end(slotNames)) {
            slot = name;
            ports[slot] = xml.attributes().value("typeCOM").toString().toStdString();
        } else if (name == "USB" && !slot.empty()) {
            ports[slot] += " " + xml.attributes().value("num").toString().toStdString();
        }
    }
    return ports;
}

// A campaign's data files, by name, each as its lines.
std::map<std::string, std::vector<std::string>> data_files(const fs::path& dir)
{
    std::map<std::string, std::vector<std::string>> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".dat") files[entry.path().filename()] = lines_of(read_text(entry.path()));
    return files;
}

// The data files' rows; each file must open with the header and hold rows of
// its width whose efficiency a buck converter can have.
int checked_rows(const std::map<std::string, std::vector<std::string>>& files)
{
    int rows = 0;
    for (const auto& [name, lines] : files) {
        EXPECT_FALSE(lines.empty()) << name;
        if (lines.empty()) continue;
        const std::vector<std::string> header = split_tabs(lines.front());
        EXPECT_THAT(header, testing::IsSupersetOf({"temps(s)", "Vin(V)", "Vout(V)", "Efficiency (%)"})) << name;
        const auto efficiency = std::find(header.begin(), header.end(), "Efficiency (%)") - header.begin();
        for (size_t row = 1; row < lines.size(); ++row) {
            const std::vector<std::string> fields = split_tabs(lines[row]);
            EXPECT_EQ(fields.size(), header.size()) << name << ": " << lines[row];
            if (fields.size() != header.size()) continue;
            const double value = std::stod(fields[efficiency]);
            EXPECT_GT(value, 50) << name << ": " << lines[row];
            EXPECT_LT(value, 100) << name << ": " << lines[row];
            ++rows;
        }
    }
    return rows;
}

// The data file names of the whole campaign the operator types: one per
// cycle, output voltage and input voltage.
std::set<std::string> full_campaign_files()
{
    std::set<std::string> names;
    for (int cycle : {0, 1})
        for (const char* vout : {"3.0", "5.0"})
            for (const char* vin : {"12.0", "18.0", "24.0"})
                names.insert(std::string("Ph_4_Vin") + vin + "_Vout_" + vout + "_C" + std::to_string(cycle) + ".dat");
    return names;
}

std::vector<std::string> names_of(const std::map<std::string, std::vector<std::string>>& files)
{
    std::vector<std::string> names;
    for (const auto& [name, lines] : files) names.push_back(name);
    return names;
}

class EndToEndTest : public ::testing::Test {
protected:
    std::string work_file(const std::string& name) const { return (workDir.path() + "/").toStdString() + name; }

    // Starts a program of the operator's, offscreen, in the working directory.
    void start_program(const char* binary, const QProcessEnvironment& extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert(extra);
        program.setProgram(binary);
        program.setWorkingDirectory(workDir.path());
        program.setProcessEnvironment(environment);
        program.setStandardInputFile(QProcess::nullDevice());
        program.start();
        ASSERT_TRUE(program.waitForStarted());
    }

    // Runs the operated program in the working directory until it exits.
    void run_program()
    {
        ASSERT_NO_FATAL_FAILURE(start_program(OPERATED_BINARY));
        if (!program.waitForFinished(PROGRAM_TIME_OUT_MS)) {
            program.kill();
            program.waitForFinished();
            FAIL() << "the program did not quit";
        }
    }

    QTemporaryDir workDir;
    QProcess program;
};

TEST_F(EndToEndTest, AnOperatorRunsACampaignStopsASecondAndQuits)
{
    SimBench bench;
    write_benchsim_config(bench, work_file("config_Korvex.xml"));
    ASSERT_NO_FATAL_FAILURE(run_program());
    const std::string errors = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("operator:"), std::string::npos) << errors;

    // velmora.log: every instrument identified, two campaigns, an orderly shutdown.
    const std::vector<std::string> stamped = lines_of(read_text(work_file("velmora.log")));
    const std::vector<std::string> logged = unstamped_lines(read_text(work_file("velmora.log")));
    const auto eventLoop = std::find(logged.begin(), logged.end(), "RUN GUI");
    ASSERT_NE(eventLoop, logged.end());
    std::vector<std::string> instruments;
    const auto isInstrument = [](const std::string& line) { return line.rfind("INSTRUMENT ", 0) == 0; };
    for (auto line = std::find_if(logged.begin(), eventLoop, isInstrument); line != eventLoop; ++line) {
        EXPECT_NE(*line, "  FAIL") << "after " << instruments.back();
        if (!isInstrument(*line)) continue;
        instruments.push_back(*line);
        EXPECT_EQ(identity_fault(logged, size_t(line - logged.begin())), "") << *line;
    }
    EXPECT_THAT(instruments, ElementsAreArray({"INSTRUMENT POWER ", "INSTRUMENT LOAD ", "INSTRUMENT AFG ",
                                               "INSTRUMENT AFG 2 ", "INSTRUMENT PM "}));
    std::vector<std::string> frame;  // the run's milestones, in order
    std::vector<fs::path> campaignDirs;
    std::vector<size_t> starts;  // where each campaign's START is logged
    for (size_t i = 0; i < logged.size(); ++i) {
        const std::string& line = logged[i];
        if (line == "RUN GUI" || line == "START" || line == "STOP" || line == "STOP GUI" || line == asterisks)
            frame.push_back(line);
        if (line == "START") starts.push_back(i);
        if (line.rfind("SAVE FILE: ", 0) == 0) campaignDirs.push_back(line.substr(11));
    }
    // The stopped campaign stops twice: the Stop button, then the campaign's own end.
    EXPECT_THAT(frame, ElementsAreArray(std::vector<std::string>{"RUN GUI", "START", "STOP", "START", "STOP", "STOP",
                                                                 "STOP GUI", asterisks}));
    EXPECT_EQ(logged.back(), asterisks);
    ASSERT_EQ(campaignDirs.size(), 2u);
    ASSERT_EQ(starts.size(), 2u);
    for (const fs::path& dir : campaignDirs) EXPECT_EQ(dir.parent_path(), work_file(OPERATOR_DATA_DIR));

    // Each campaign directory: the applied set-points, its own log and its data.
    int rows[2] = {};
    for (size_t run = 0; run < 2; ++run) {
        SCOPED_TRACE(campaignDirs[run]);
        EXPECT_EQ(elements_of(campaignDirs[run] / "consigne.xml"), campaign_setpoints_as_saved());
        const auto stop = std::find(logged.begin() + long(starts[run]), logged.end(), "STOP");
        ASSERT_NE(stop, logged.end());
        const std::vector<std::string> startToStop(stamped.begin() + long(starts[run]),
                                                   stamped.begin() + (stop - logged.begin()) + 1);
        EXPECT_EQ(lines_of(read_text(campaignDirs[run] / "log.txt")), startToStop);
        rows[run] = checked_rows(data_files(campaignDirs[run]));
    }
    const auto fullFiles = data_files(campaignDirs[0]);
    EXPECT_THAT(names_of(fullFiles), ElementsAreArray(full_campaign_files()));
    for (const auto& [name, lines] : fullFiles) EXPECT_EQ(lines.size(), 5u) << name << ": the header and four loads";
    EXPECT_EQ(rows[0], CAMPAIGN_POINTS);
    EXPECT_GE(rows[1], STOP_AT_POINTS) << "each point plotted before the Stop is a row";
    EXPECT_LT(rows[1], rows[0]) << "the stopped campaign";

    // The files written at shutdown: the bench as it was, the set-points as typed.
    std::map<std::string, std::string> benchsimPorts;
    for (const char* slot : slotNames) benchsimPorts[slot] = "2 " + bench.resource(slot);
    EXPECT_EQ(slot_ports(work_file("config_Korvex.xml")), benchsimPorts);
    EXPECT_EQ(elements_of(work_file("consigne.xml")), campaign_setpoints_as_saved());

    // The bench is left switched off: each switched instrument's last commands
    // are the stop sequence, and benchsim's own state agrees.
    for (const auto& [slot, sequence] : stopSequence) {
        const std::vector<std::string> received = bench.commands(slot);
        ASSERT_GE(received.size(), sequence.size()) << slot;
        EXPECT_THAT(std::vector<std::string>(received.end() - long(sequence.size()), received.end()),
                    ElementsAreArray(sequence))
            << slot;
    }
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

// A signal that stops the window's campaign ends the program with status 1,
// as the command line does; the bench is off.
TEST_F(EndToEndTest, ASignalDuringACampaignEndsTheWindowWithStatusOne)
{
    SimBench bench;
    write_benchsim_config(bench, work_file("config_Korvex.xml"));
    QProcessEnvironment running;
    running.insert("TARVOLEN_POSE", "running");
    ASSERT_NO_FATAL_FAILURE(start_program(POSED_BINARY, running));
    std::string errors;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(PROGRAM_TIME_OUT_MS);
    while (errors.find("posed: running") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        program.waitForReadyRead(100);
        errors += program.readAllStandardError().toStdString();
    }
    ASSERT_NE(errors.find("posed: running"), std::string::npos) << errors;

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(PROGRAM_TIME_OUT_MS));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1) << errors << program.readAllStandardError().toStdString();
    EXPECT_EQ(switches_of(bench), ALL_OFF);
}

}  // namespace
