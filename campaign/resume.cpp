// Resuming a campaign: its steps laid out as the sweep runs them, each step's
// data file named as the campaign named it, and the whole rows each holds.
#include "campaign/resume.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "campaign/dat_file.h"
#include "campaign/result_files.h"
#include "campaign/settle_file.h"
#include "campaign/sweep.h"
#include "config/setpoint_file.h"
#include "config/xml_file.h"
#include "toolkit/log.h"
#include "toolkit/toolkit.h"

namespace {

// More steps than this is no campaign a directory can hold.
constexpr size_t MAX_STEPS = 1000000;
// A data file larger than this is no step's file: the reader stops there too.
constexpr size_t MAX_DATA_FILE_BYTES = size_t(1) << 30;
// Laying out and counting many steps takes a while: every so many steps the
// operator's events are handled, and a quit asked for (a signal) ends it.
constexpr size_t STEPS_BETWEEN_EVENTS = 4096;

// True when a quit was asked for; looked at every STEPS_BETWEEN_EVENTS steps.
bool quit_seen(size_t step)
{
    if (step % STEPS_BETWEEN_EVENTS != 0) return false;
    ProcessSystemEvents();
    return QuitRequested();
}

// The auxiliary channels in the order of the data files' optional columns.
constexpr int32_t BenchConfig::*channelEnables[] = {&BenchConfig::m_V3, &BenchConfig::m_V4, &BenchConfig::m_I3,
                                                     &BenchConfig::m_I4, &BenchConfig::m_P3, &BenchConfig::m_P4};
static_assert(std::size(channelEnables) == DAT_OPTIONAL_COLUMNS.size());

std::optional<ResumePlan> armedPlan;
Consigne armedSetpoints;

enum class Layout { DONE, TOO_MANY, QUIT };

// Every input-voltage step in sweep order, with its file name. Each name is
// counted as it comes, so that a later step whose values print alike gets its suffix.
Layout lay_out_steps(const Consigne& c, std::vector<ResumeStep>& steps)
{
    const long points = step_count(c.Pout_START, c.Pout_STOP, c.Pout_STEP);
    std::unordered_map<std::string, int> occurrences;
    for (int cycle = 0; cycle < c.NB_CYCLE; ++cycle) {
        double vout = c.Vout_START;
        do {
            double vin = c.Vin_START;
            do {
                if (steps.size() >= MAX_STEPS) return Layout::TOO_MANY;
                if (quit_seen(steps.size() + 1)) return Layout::QUIT;
                const int occurrence = ++occurrences[data_file_name(c.PHASE, c.Mode_Iout, vin, vout, cycle)];
                steps.push_back({cycle, vout, vin, data_file_name(c.PHASE, c.Mode_Iout, vin, vout, cycle, occurrence),
                                 points, 0});
            } while (next_step(vin, c.Vin_STEP, c.Vin_STOP));
        } while (next_step(vout, c.Vout_STEP, c.Vout_STOP));
    }
    return Layout::DONE;
}

// The text of a step's file: empty when it is not there yet. False, with the
// reason, for anything a resume must not write into: a symbolic link, no
// regular file, or a file that is not a data file of the program.
bool step_file_text(const std::string& path, std::string& text, std::string& failure)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) return true;
    if (!read_regular_file(path.c_str(), MAX_DATA_FILE_BYTES, text, failure, true) ||
        !(failure = data_file_problem(text)).empty()) {
        failure = path + ": " + failure;
        return false;
    }
    return true;
}

// The whole rows of a data file's text: a last line without its line end was
// cut by the end of the program and is not counted.
DatFile whole_rows(std::string_view text)
{
    const size_t end = text.rfind('\n');
    return parse_dat_text(end == std::string::npos ? std::string_view() : text.substr(0, end + 1));
}

void take_channels(const DatFile& file, ResumePlan& plan)
{
    for (size_t i = 0; i < DAT_OPTIONAL_COLUMNS.size(); ++i) plan.channels[i] = file.has(DAT_OPTIONAL_COLUMNS[i]);
}

// False with the reason when a step's file cannot be resumed, or a quit was asked for.
bool count_saved_rows(ResumePlan& plan, std::string& failure)
{
    bool channelsTaken = false;
    for (ResumeStep& step : plan.steps) {
        if (quit_seen(size_t(&step - plan.steps.data()) + 1)) {
            failure = "The reading of " + plan.dir + " was stopped.";
            return false;
        }
        std::string text;
        if (!step_file_text(plan.dir + "/" + step.file, text, failure)) {
            failure = "Cannot resume " + plan.dir + ": " + failure + "; move it out of the campaign directory.";
            return false;
        }
        const DatFile file = whole_rows(text);
        if (file.ours && !channelsTaken) {
            take_channels(file, plan);
            channelsTaken = true;
        }
        step.saved = std::min(long(file.rows.size()), step.points);
        plan.saved += step.saved;
        plan.total += step.points;
        for (size_t row = 0; row < file.rows.size(); ++row) {
            const double seconds = file.value(row, DAT_TIME);
            if (seconds > plan.lastSeconds && seconds <= INT32_MAX) plan.lastSeconds = int32_t(seconds);
        }
    }
    return true;
}

std::string step_text(const Consigne& c, const ResumeStep& step)
{
    return format_c(c.Mode_Iout == MODE_PWM ? "cycle %d, duty %g %%, Vin %g V" : "cycle %d, Vout %g V, Vin %g V",
                    step.cycle, step.vout, step.vin);
}

// The campaign's files a resume adds lines to, besides the data files.
constexpr const char* appendedFiles[] = {"log.txt", SETTLE_FILE_NAME};

// False with the reason when one of them is there as anything but a regular
// file (a symbolic link, a FIFO): the resume would write outside the campaign.
bool appended_files_plain(const std::string& dir, std::string& failure)
{
    for (const char* name : appendedFiles) {
        struct stat status;
        if (lstat((dir + "/" + name).c_str(), &status) != 0 || S_ISREG(status.st_mode)) continue;
        failure = "Cannot resume " + dir + ": its " + name + " is " +
                  (S_ISLNK(status.st_mode) ? "a symbolic link" : "not a regular file") +
                  "; move it out of the campaign directory.";
        return false;
    }
    return true;
}

// The plan of a directory this program holds the lock of.
int read_held_plan(const std::string& dir, const BenchConfig& bench, ResumePlan& plan, std::string& failure)
{
    if (!appended_files_plain(dir, failure)) return -1;
    if (read_consigne_xml((dir + "/consigne.xml").c_str(), plan.setpoints) != 0) {
        failure = "No campaign to resume in " + dir + ": its consigne.xml cannot be read.";
        return -1;
    }
    if (const std::string difference = grid_difference(dir, plan.setpoints); !difference.empty()) {
        failure = "Cannot resume " + dir + ": its set-points no longer match its data files: " + difference + ".";
        return -1;
    }
    switch (lay_out_steps(plan.setpoints, plan.steps)) {
    case Layout::TOO_MANY:
        failure = format_c("The campaign in %s has more than %zu input-voltage steps.", dir.c_str(), MAX_STEPS);
        return -1;
    case Layout::QUIT:
        failure = "The reading of " + dir + " was stopped.";
        return -1;
    case Layout::DONE:
        break;
    }
    for (size_t i = 0; i < std::size(channelEnables); ++i) plan.channels[i] = bench.*channelEnables[i];
    return count_saved_rows(plan, failure) ? 0 : -1;
}

}  // namespace

int read_resume_plan(const std::string& dir, const BenchConfig& bench, ResumePlan& plan, std::string& failure)
{
    plan = ResumePlan{};
    plan.dir = dir;
    if (!hold_campaign_dir(dir, failure)) {
        failure = "Cannot resume: " + failure + ".";
        return -1;
    }
    if (read_held_plan(dir, bench, plan, failure) == 0) return 0;
    release_campaign_dir();
    return -1;
}

void use_saved_channels(const ResumePlan& plan, BenchConfig& bench)
{
    for (size_t i = 0; i < std::size(channelEnables); ++i) bench.*channelEnables[i] = plan.channels[i];
}

std::string resume_report(const ResumePlan& plan)
{
    std::string report = "Campaign directory: " + plan.dir + "\n";
    report += format_c("Saved: %ld of %ld points\n", plan.saved, plan.total);
    const auto next = std::find_if(plan.steps.begin(), plan.steps.end(),
                                   [](const ResumeStep& step) { return step.saved < step.points; });
    if (next == plan.steps.end()) return report + "Nothing left to do: every point of the campaign is saved.\n";
    report += format_c("To run: %ld points, from %s\n", plan.total - plan.saved,
                       step_text(plan.setpoints, *next).c_str());
    if (next->saved > 0)
        report += format_c("%s goes on after its %ld saved rows.\n", next->file.c_str(), next->saved);
    return report + "Start runs them, adding rows to the data files and lines to log.txt.\n";
}

void arm_resume(const ResumePlan& plan, const Consigne& applied)
{
    armedPlan = plan;
    armedSetpoints = applied;
}

void disarm_resume() { armedPlan.reset(); }

const ResumePlan* armed_resume()
{
    if (armedPlan && !(consigne == armedSetpoints)) {
        save_LOGf("   ERROR set-points changed since the resume of %s was chosen: a new campaign", armedPlan->dir.c_str());
        armedPlan.reset();
    }
    return armedPlan ? &*armedPlan : nullptr;
}
