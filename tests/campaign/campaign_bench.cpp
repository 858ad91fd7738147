/*
 * Helpers that let campaign tests build set-point records, stand up a bench wired to the
 * instrument simulator, run a whole campaign, and read back what it left behind. The CampaignBench
 * constructor points every instrument slot at a simulator resource and initialises the
 * instruments. run_campaign then answers every directory dialog with the chosen path through the
 * file-level dialogAnswer, calls fnct_start, and gathers the new log lines and the subdirectory
 * the campaign created. data_files and DataFile::value parse the .dat results, and outputs_off
 * reads the simulator's STATE line. OnceWhen polls a condition on a 1 ms Qt timer so a test can
 * act while a campaign is running.
 */
#include "tests/campaign/campaign_bench.h"

#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "campaign/clock.h"
#include "campaign/sweep.h"
#include "instruments/afg.h"
#include "instruments/load.h"
#include "instruments/phase.h"
#include "instruments/pm.h"
#include "instruments/power.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using Commands = std::vector<std::string>;

namespace {

// Path returned by every dialog while answer_dialog is the responder; run_campaign sets it before
// the campaign starts.
std::string dialogAnswer;

std::string answer_dialog(const char*, const std::string&) { return dialogAnswer; }

// A log.txt line without its time stamp.
std::string message_of(const std::string& line)
{
    // The stamp ends with a space then a tab, so "stamp \tSTART" gives "START"; a line without
    // that pair is returned whole.
    const size_t stamp = line.find(" \t");
    return stamp == std::string::npos ? line : line.substr(stamp + 2);
}

std::set<fs::path> subdirectories(const fs::path& dir)
{
    std::set<fs::path> found;
    // The error_code overload turns a missing or unreadable directory into an empty set instead of
    // an exception.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
        if (entry.is_directory()) found.insert(entry.path());
    return found;
}

}  // namespace

// The sweep is Vin 12, 18, 24; Vout 3, 5; load 1 to 4 A; two cycles, which gives the 12 files of 4
// rows each that expect_small_campaign_files checks.
Consigne small_campaign()
{
    Consigne c{};
    c.FREQ = 100e3;
    c.PHASE = 4;
    c.INTERLEAVING = 1;
    c.Vin_START = 12, c.Vin_STOP = 24, c.Vin_STEP = 6;
    c.Pout_START = 1, c.Pout_STOP = 4, c.Pout_STEP = 1;
    c.Vout_START = 3, c.Vout_STOP = 5, c.Vout_STEP = 2;
    c.Vout_MAX = 15;
    c.Iin_MAX = 10;
    c.PWM_MAX = 95;
    c.DELAY = 0;
    c.DELAY_CAL = 0;
    // Gains for which the duty sent on the converged reading keeps the
    // output within ACCURACY at every step of this sweep.
    c.Kp = 0.5;
    c.Ki = 3;
    c.ACCURACY = 1;
    c.NB_CYCLE = 2;
    c.Mode_Iout = MODE_IOUT;
    return c;
}

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator)) fields.push_back(field);
    return fields;
}

// Keeps one Vin, one Vout and one cycle; with loadCurrents 2, Pout runs from 1 to 1 + 1·1 = 2 A.
Consigne one_step_campaign(int loadCurrents)
{
    Consigne c = small_campaign();
    c.NB_CYCLE = 1;
    c.Vout_STOP = c.Vout_START;
    c.Vin_STOP = c.Vin_START;
    c.Pout_STOP = c.Pout_START + (loadCurrents - 1) * c.Pout_STEP;
    return c;
}

CampaignBench::CampaignBench(const Consigne& setpoints, const std::vector<std::string>& options) : sim(options)
{
    start_panels();
    verboseLog = 0;
    stopRequested = 0;
    consigne = setpoints;
    benchConfig.m_V3 = benchConfig.m_V4 = benchConfig.m_I3 = benchConfig.m_I4 = benchConfig.m_P3 =
        benchConfig.m_P4 = 0;
    // Every slot must be bound to its simulator resource before the init_ calls below talk to the
    // instruments.
    for (SlotKey key : {POWER, LOAD, AFG, AFG_2, PM}) configure_slot(key, sim.resource(slotKeyNames[key]));
    init_POWER(POWER);
    init_LOAD(LOAD);
    init_AFG(AFG);
    init_AFG(AFG_2);
    init_PM(PM);
    init_phase();
    // The campaign timer is created only once per process; if it cannot be made, the constructor
    // throws so the test fails at once.
    if (campaignTimer <= 0 && init_campaign_timer() != 0) throw std::runtime_error("no campaign timer");
    // Drains the lines logged during setup, so the next new_log_messages call in run_campaign
    // holds only the campaign's lines.
    new_log_messages();
}

CampaignBench::~CampaignBench()
{
    // Clears the responder so no later dialog is answered with this bench's stale path.
    SetDialogResponder(nullptr);
    disconnect_all();
}

std::map<std::string, std::vector<double>> CampaignBench::state() const
{
    std::map<std::string, std::vector<double>> fields;
    // STATE is a space-separated list of key=v1,v2 items, e.g. "out=0,0,0,0 supply=5,1,0"; items
    // without '=' are skipped and text that is not a number becomes NaN.
    std::istringstream line(sim.control("STATE"));
    std::string item;
    while (line >> item) {
        const size_t equals = item.find('=');
        if (equals == std::string::npos) continue;
        std::vector<double>& values = fields[item.substr(0, equals)];
        for (const std::string& number : split(item.substr(equals + 1), ','))
            values.push_back(c_number(number));
    }
    return fields;
}

bool CampaignBench::outputs_off() const
{
    auto fields = state();
    const auto& out = fields["out"];
    const auto& supply = fields["supply"];
    const auto& load = fields["load"];
    // Exact sizes are required, so a field that is missing (an empty vector) makes the answer
    // false rather than vacuously true.
    return out.size() == 4 && std::all_of(out.begin(), out.end(), [](double on) { return on == 0; }) &&
           supply.size() == 3 && supply[2] == 0 && load.size() == 3 && load[2] == 0;
}

CampaignRun run_campaign(const fs::path& chosen)
{
    dialogAnswer = chosen.string();
    SetDialogResponder(answer_dialog);
    // The snapshot taken before the run lets the directory the campaign creates be told apart
    // afterwards; if several are new, the last one in set order is kept.
    const std::set<fs::path> before = chosen.empty() ? std::set<fs::path>{} : subdirectories(chosen);
    // The campaign runs to its end inside this call; OnceWhen and StopPress act during it through
    // the events it processes.
    fnct_start();
    CampaignRun run;
    run.log = new_log_messages();
    if (!chosen.empty())
        for (const fs::path& dir : subdirectories(chosen))
            if (!before.count(dir)) run.dir = dir;
    return run;
}

OnceWhen::OnceWhen(std::function<bool()> when, std::function<void()> action) : timer_(std::make_unique<QTimer>())
{
    timer_->setInterval(1);
    // done_ guards against a timeout that was already queued before stop; stopping before action
    // lets an action that itself runs events avoid firing twice.
    QObject::connect(timer_.get(), &QTimer::timeout, [this, when = std::move(when), action = std::move(action)] {
        if (done_ || !when()) return;
        done_ = true;
        timer_->stop();
        action();
    });
    timer_->start();
}

OnceWhen::~OnceWhen() = default;

void press_stop()
{
    // The flag is raised before fnct_stop, as an operator's press would raise it.
    stopRequested = 1;
    fnct_stop();
}

std::function<bool()> after_ms(int milliseconds)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The deadline is fixed when after_ms is called, not when the predicate is first asked.
    return [due] { return std::chrono::steady_clock::now() >= due; };
}

std::vector<std::string> read_lines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

double c_number(std::string_view text)
{
    // from_chars leaves value untouched on failure, so text that is not a number gives NaN; it
    // parses a leading number and stops, so "3.0_C0.dat" gives 3.0.
    double value = std::numeric_limits<double>::quiet_NaN();
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

double DataFile::value(size_t row, std::string_view column) const
{
    const auto found = std::find(header.begin(), header.end(), column);
    // An unknown column throws here, and a row or field out of range throws from at.
    if (found == header.end()) throw std::runtime_error("no column " + std::string(column));
    return c_number(rows.at(row).at(size_t(found - header.begin())));
}

std::vector<DataFile> data_files(const fs::path& dir)
{
    std::vector<DataFile> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".dat") continue;
        DataFile file{entry.path().filename().string(), {}, {}};
        const std::vector<std::string> lines = read_lines(entry.path());
        // The first line is the tab-separated header and every later line is a row; an empty file
        // gives no header and no rows.
        if (!lines.empty()) file.header = split(lines.front(), '\t');
        for (size_t i = 1; i < lines.size(); ++i) file.rows.push_back(split(lines[i], '\t'));
        files.push_back(std::move(file));
    }
    // Directory order is unspecified, so the files are sorted by name.
    std::sort(files.begin(), files.end(), [](const DataFile& a, const DataFile& b) { return a.name < b.name; });
    return files;
}

std::vector<std::string> campaign_part(const std::vector<std::string>& log)
{
    // Returns the lines from the first START through the first STOP after it, both included; with
    // no STOP it runs to the end, and with no START it is empty.
    const auto start = std::find(log.begin(), log.end(), "START");
    if (start == log.end()) return {};
    auto stop = std::find(start, log.end(), "STOP");
    if (stop != log.end()) ++stop;
    return {start, stop};
}

std::vector<std::string> messages_in(const fs::path& logTxt)
{
    std::vector<std::string> messages;
    for (const std::string& line : read_lines(logTxt)) messages.push_back(message_of(line));
    return messages;
}

int graph_points() { return GraphPointCount(benchConfig.panels[GRAPH].handle, GRAPH_PLOT); }

void expect_switched_off_last(CampaignBench& bench)
{
    const Commands power = bench.sim.commands("POWER");
    const Commands load = bench.sim.commands("LOAD");
    const Commands afg = bench.sim.commands("AFG");
    const Commands afg2 = bench.sim.commands("AFG_2");
    ASSERT_GE(power.size(), 3u);
    // These must be the last three commands, in this order, to show that the supply was switched
    // off last.
    EXPECT_THAT(Commands(power.end() - 3, power.end()), ElementsAre("CURR 0.00E+00", "VOLT 0.00E+00", "OUTP 0"));
    ASSERT_GE(load.size(), 3u);
    EXPECT_THAT(Commands(load.end() - 3, load.end()), ElementsAre("VOLT 0.0000E+00", "CURR 0.0000E+00", "INP 0"));
    for (const Commands* generator : {&afg, &afg2}) {
        ASSERT_GE(generator->size(), 2u);
        EXPECT_THAT(Commands(generator->end() - 2, generator->end()),
                    ElementsAre("OUTPut1:STATe OFF", "OUTPut2:STATe OFF"));
    }
    EXPECT_TRUE(bench.outputs_off());
}


double target_in_name(const std::string& name, const char* key)
{
    const size_t at = name.find(key);
    // The number is read right after the key: "Ph_4_Vin12.0_Vout_3.0_C0.dat" with "_Vout_" gives
    // 3.0; a missing key gives NaN.
    return at == std::string::npos ? NAN : c_number(name.substr(at + std::string(key).size()));
}

std::vector<DataFile> expect_small_campaign_files(const std::filesystem::path& dir, const Consigne& setpoints)
{
    std::set<std::string> expectedNames;
    // The expected names form a product: 2 cycles × 2 Vout × 3 Vin = 12 names for small_campaign.
    for (int cycle = 0; cycle < setpoints.NB_CYCLE; ++cycle)
        for (const char* vout : {"3.0", "5.0"})
            for (const char* vin : {"12.0", "18.0", "24.0"})
                expectedNames.insert(std::string("Ph_4_Vin") + vin + "_Vout_" + vout + "_C" + std::to_string(cycle) +
                                     ".dat");
    const std::vector<DataFile> files = data_files(dir);
    std::set<std::string> names;
    for (const DataFile& file : files) names.insert(file.name);
    EXPECT_EQ(names, expectedNames);

    for (const DataFile& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(file.header.size(), 20u);
        EXPECT_EQ(file.rows.size(), 4u);
        const double target = target_in_name(file.name, "_Vout_");
        int32_t lastTime = 0;
        for (size_t r = 0; r < file.rows.size(); ++r) {
            EXPECT_EQ(file.rows[r].size(), file.header.size());
            // The relative error is taken in percent: a target of 3 V and a reading of 3.02 V give
            // 0.67 %, which is below an ACCURACY of 1.
            EXPECT_LT(std::fabs(file.value(r, "Vout(V)") - target) / target * 100, setpoints.ACCURACY);
            // The innermost quantity is the load current, 1 to 4 A.
            EXPECT_NEAR(file.value(r, "Iout(A)"), 1.0 + double(r), 0.05);
            // The first column is read as an integer time, and it must not decrease from row to
            // row.
            const int32_t time = std::stoi(file.rows[r][0]);
            EXPECT_GE(time, lastTime);
            lastTime = time;
        }
    }
    return files;
}
