// Resuming a campaign: its steps laid out as the sweep runs them, each step's
// data file named as the campaign named it, and the whole rows each holds.
#include "campaign/resume.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "campaign/dat_file.h"
#include "campaign/result_files.h"
#include "campaign/sweep.h"
#include "config/setpoint_file.h"
#include "config/xml_file.h"
#include "toolkit/log.h"

namespace {

// More steps than this is no campaign a directory can hold.
constexpr size_t MAX_STEPS = 1000000;

// The auxiliary channels in the order of the data files' optional columns.
constexpr int32_t BenchConfig::*channelEnables[] = {&BenchConfig::m_V3, &BenchConfig::m_V4, &BenchConfig::m_I3,
                                                     &BenchConfig::m_I4, &BenchConfig::m_P3, &BenchConfig::m_P4};
static_assert(std::size(channelEnables) == DAT_OPTIONAL_COLUMNS.size());

std::optional<ResumePlan> armedPlan;
Consigne armedSetpoints;

// The set-points of a campaign directory, the program's own left as they were.
bool read_setpoints(const std::string& dir, Consigne& setpoints)
{
    const Consigne kept = consigne;
    const bool read = load_consigne_xml((dir + "/consigne.xml").c_str()) == 0;
    setpoints = consigne;
    consigne = kept;
    return read;
}

// Every input-voltage step in sweep order, with its file name; false past MAX_STEPS.
bool lay_out_steps(const Consigne& c, std::vector<ResumeStep>& steps)
{
    const long points = step_count(c.Pout_START, c.Pout_STOP, c.Pout_STEP);
    std::vector<std::string> names;
    for (int cycle = 0; cycle < c.NB_CYCLE; ++cycle) {
        double vout = c.Vout_START;
        do {
            double vin = c.Vin_START;
            do {
                if (steps.size() >= MAX_STEPS) return false;
                const std::string first = data_file_name(c.PHASE, c.Mode_Iout, vin, vout, cycle);
                names.push_back(first);
                const int occurrence = int(std::count(names.begin(), names.end(), first));
                steps.push_back({cycle, vout, vin, data_file_name(c.PHASE, c.Mode_Iout, vin, vout, cycle, occurrence),
                                 points, 0});
            } while (next_step(vin, c.Vin_STEP, c.Vin_STOP));
        } while (next_step(vout, c.Vout_STEP, c.Vout_STOP));
    }
    return true;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole rows of a data file: a last line without its line end was cut
// by the end of the program and is not counted.
DatFile whole_rows(const std::string& path)
{
    const std::string text = file_text(path);
    const size_t end = text.rfind('\n');
    return parse_dat_text(end == std::string::npos ? std::string_view() : std::string_view(text).substr(0, end + 1));
}

void take_channels(const DatFile& file, ResumePlan& plan)
{
    for (size_t i = 0; i < DAT_OPTIONAL_COLUMNS.size(); ++i) plan.channels[i] = file.has(DAT_OPTIONAL_COLUMNS[i]);
}

void count_saved_rows(ResumePlan& plan)
{
    bool channelsTaken = false;
    for (ResumeStep& step : plan.steps) {
        const DatFile file = whole_rows(plan.dir + "/" + step.file);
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
}

std::string step_text(const Consigne& c, const ResumeStep& step)
{
    return format_c(c.Mode_Iout == MODE_PWM ? "cycle %d, duty %g %%, Vin %g V" : "cycle %d, Vout %g V, Vin %g V",
                    step.cycle, step.vout, step.vin);
}

}  // namespace

int read_resume_plan(const std::string& dir, const BenchConfig& bench, ResumePlan& plan, std::string& failure)
{
    plan = ResumePlan{};
    plan.dir = dir;
    if (!read_setpoints(dir, plan.setpoints)) {
        failure = "No campaign to resume in " + dir + ": its consigne.xml cannot be read.";
        return -1;
    }
    if (!lay_out_steps(plan.setpoints, plan.steps)) {
        failure = format_c("The campaign in %s has more than %zu input-voltage steps.", dir.c_str(), MAX_STEPS);
        return -1;
    }
    for (size_t i = 0; i < std::size(channelEnables); ++i) plan.channels[i] = bench.*channelEnables[i];
    count_saved_rows(plan);
    return 0;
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
