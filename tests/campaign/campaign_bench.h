// Whole campaigns in-process against benchsim: the five instruments set up as
// at start-up, the directory dialog answered, the Stop button pressed from
// the event loop, and the files and commands a campaign leaves read back.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/bench.h"
#include "tests/instruments/fixture.h"

class QTimer;

// A small regulated campaign that benchsim's converter follows, without
// waits: 2 cycles x 2 output voltages (3 and 5 V) x 3 input voltages (12, 18,
// 24 V) x 4 load currents (1 to 4 A), four phases.
Consigne small_campaign();
// Its first cycle, output voltage and input voltage alone, with this many load currents (from 1 A).
Consigne one_step_campaign(int loadCurrents);

// The fields of a line between its separators.
std::vector<std::string> split(const std::string& line, char separator);

// benchsim's five instruments, connected and set up as at start-up for the
// given set-points, with the phase plan and the campaign clock ready.
class CampaignBench {
public:
    explicit CampaignBench(const Consigne& setpoints, const std::vector<std::string>& options = {});
    ~CampaignBench();
    CampaignBench(const CampaignBench&) = delete;
    CampaignBench& operator=(const CampaignBench&) = delete;

    // benchsim's STATE line: each key with its comma-separated numbers.
    std::map<std::string, std::vector<double>> state() const;
    // The supply, the load and the four generator outputs are all off.
    bool outputs_off() const;

    SimBench sim;
};

struct CampaignRun {
    std::filesystem::path dir;     // the campaign directory made, empty when none
    std::vector<std::string> log;  // the activity-log messages of the run
};

// Presses Start with the directory dialog answering `chosen` (empty: the
// operator cancels) and returns once the campaign has ended.
CampaignRun run_campaign(const std::filesystem::path& chosen);

// Does `action` the first time `when` holds; `when` is looked at every
// millisecond or so from the event loop while a campaign runs.
class OnceWhen {
public:
    OnceWhen(std::function<bool()> when, std::function<void()> action);
    ~OnceWhen();
    OnceWhen(const OnceWhen&) = delete;
    OnceWhen& operator=(const OnceWhen&) = delete;
    bool done() const { return done_; }

private:
    std::unique_ptr<QTimer> timer_;
    bool done_ = false;
};

// What the Stop button does.
void press_stop();

// Presses Stop the first time `when` holds.
struct StopPress : OnceWhen {
    explicit StopPress(std::function<bool()> when) : OnceWhen(std::move(when), press_stop) {}
    bool pressed() const { return done(); }
};

// True from `milliseconds` of real time after it is made.
std::function<bool()> after_ms(int milliseconds);

std::vector<std::string> read_lines(const std::filesystem::path& file);
// A number as the files and instruments write it, whatever the locale; NaN when none.
double c_number(std::string_view text);

// One data file of a campaign, split at its tabs.
struct DataFile {
    std::string name;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // The number in a row under a header piece, e.g. "Vout(V)".
    double value(size_t row, std::string_view column) const;
};

// The data files of a campaign directory, by name.
std::vector<DataFile> data_files(const std::filesystem::path& dir);

// The data files small_campaign(), or `setpoints` made from it with fewer
// cycles, leaves in `dir`: one per cycle, output and input voltage, each of
// 20 columns and 4 rows in time order, Vout within ACCURACY of the name's
// target and Iout 1 to 4 A. Given back for the checks of each test.
std::vector<DataFile> expect_small_campaign_files(const std::filesystem::path& dir, const Consigne& setpoints);
// The target a data file's name carries after `key`: "..._Vout_5.0_..." or "..._ALPHA_40.0_...".
double target_in_name(const std::string& name, const char* key);

// The messages of a campaign's log.txt, without their time stamps.
std::vector<std::string> messages_in(const std::filesystem::path& logTxt);

// The points on the GRAPH panel's graph.
int graph_points();

// Each instrument's last commands switched it off, and benchsim says all is off.
void expect_switched_off_last(CampaignBench& bench);

// The messages between the first "START" and the first "STOP" after it, both included.
std::vector<std::string> campaign_part(const std::vector<std::string>& log);
