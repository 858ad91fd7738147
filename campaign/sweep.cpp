// The campaign: Start and Stop, and the sweep through cycles, output-voltage
// (or duty) steps, input-voltage steps and the innermost quantity.
#include "campaign/sweep.h"

#include <cmath>

#include "campaign/campaign_run.h"
#include "campaign/clock.h"
#include "campaign/measure_point.h"
#include "campaign/outputs.h"
#include "campaign/plot.h"
#include "campaign/preflight.h"
#include "campaign/regulation.h"
#include "campaign/result_files.h"
#include "campaign/resume.h"
#include "campaign/settle.h"
#include "campaign/settle_file.h"
#include "campaign/setpoint_check.h"
#include "campaign/stop_check.h"
#include "driver/watchdog_link.h"
#include "instruments/afg.h"
#include "instruments/load.h"
#include "instruments/pm.h"
#include "instruments/power.h"
#include "model/bench.h"
#include "model/campaign_state.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

namespace {

constexpr double START_DUTY = 1.0;             // percent, where regulation starts each input step

// Set while fnct_start runs: a Start handled among the events the sweep
// processes (once a Stop has undimmed the button) must not begin a second
// sweep inside the first.
bool campaignRunning = false;
CampaignEnd campaignEnd = CampaignEnd::Completed;
long pointsDone = 0;
int32_t elapsedAtStart = 0;  // the clock when this Start began: a resumed campaign's goes on
long pointsTotal = 0;

int panel_of(PanelKey key) { return benchConfig.panels[key].handle; }

// A stop request of the toolkit (Stop, a quit, a signal) reaches the campaign
// at once, also where its power meter retries without a check of its own. A
// Stop has given its reason before it asks.
void note_stop_request()
{
    stopRequested = 1;
    if (!QuitRequested()) return;
    const std::string signal = QuitSignalName();
    if (signal.empty())
        note_campaign_stop(StopReason::Quit, "the program was quit");
    else
        note_campaign_stop(StopReason::Signal, "signal " + signal);
}

void dim_group(PanelKey panel, Ctrl group, int dimmed)
{
    SetCtrlArrayAttribute(GetCtrlArrayFromResourceID(panel_of(panel), group), ATTR_DIMMED, dimmed);
}

// The interface of a running campaign (running) or of a bench at rest.
void show_campaign_running(bool running)
{
    SetCtrlAttribute(panel_of(MEASURE), MEASURE_START, ATTR_DIMMED, running);
    dim_group(CONTROL, CONTROL_LOCK_GROUP, running);
    dim_group(MEASURE, MEASURE_CAMPAIGN_GROUP, !running);
}

void start_clock()
{
    int wasEnabled = 0;
    GetAsyncTimerAttribute(campaignTimer, ASYNC_ATTR_ENABLED, wasEnabled);
    SetAsyncTimerAttribute(campaignTimer, ASYNC_ATTR_ENABLED, 1);
    if (verboseLog) save_LOG(wasEnabled ? "CVI_TIMER FAIL" : "CVI_TIMER ON");
}

// The check at every loop head: the operator's events are handled, and a stop
// asked for by them, a limit, the power meter or a quit ends the sweep there.
bool stop_seen()
{
    if (!stop_requested_now()) return false;
    close_data_file();
    return true;
}

// The load's current for an innermost value x; false when the mode gives none
// (in Pout mode an output target of 0 would ask for an infinite current).
bool load_current(double x, double& current)
{
    current = consigne.Mode_Iout == MODE_POUT ? x / VoutSet : x;
    return std::isfinite(current);
}

// 0 once the point is acquired; 1 on a stop; -1 when it failed.
int run_point(double vin, double x)
{
    clear_settle_outcome();
    double current = 0;
    if (!load_current(x, current)) {
        if (consigne.Mode_Iout == MODE_POUT)
            save_LOGf("   ERROR Pout(%2.2fW)/VoutSet(%2.2fV) gives no load current", x, VoutSet);
        else
            save_LOGf("   ERROR Iout(%g) is no load current", x);
        note_campaign_stop(StopReason::Setpoints, "the set-points give no load current");
        return -1;
    }
    SetCtrlVal(panel_of(MEASURE), MEASURE_SET_INNER, x);
    const bool outputHeld = pwmDriven == 1 && (consigne.Mode_Iout == MODE_IOUT || consigne.Mode_Iout == MODE_POUT);
    const PointSetpoints setpoints{vin, current, outputHeld};
    if (const int sent = send_point_setpoints(setpoints); sent != 0) return sent;
    expect_point_setpoints(setpoints);
    if (pwmDriven != 1 && settle_mode_on(consigne)) {
        // The meter is read from the supply's set-point on: DELAY_CAL's readings count.
        if (const int waited = wait_until_settled(consigne.DELAY, consigne.DELAY_CAL); waited != 0) return waited;
        return fnct_measure_PM();
    }
    if (wait_stopped(consigne.DELAY_CAL)) return 1;
    if (pwmDriven != 1) {
        if (wait_stopped(consigne.DELAY)) return 1;
        return fnct_measure_PM();
    }
    const int regulated = fnct_PID();
    if (regulated < 0) return -1;
    return regulated;
}

// The points this Start has still to do.
double points_left()
{
    const ResumePlan* plan = armed_resume();
    return preflight_counts(consigne).total - double(plan ? plan->saved : 0) - double(pointsDone);
}

// A stop that nothing gave a reason for still ends the campaign as a stop or a failure.
void note_unexplained_stop(int swept)
{
    if (campaign_stop_reason() != StopReason::None) return;
    if (swept < 0)
        note_campaign_stop(StopReason::InstrumentFault, "a point failed (see the log)");
    else if (swept > 0 || stopRequested == 1)
        note_campaign_stop(StopReason::Unexplained, "see the log");
}

void announce_point_saved()
{
    CampaignEvent saved;
    saved.kind = CampaignEventKind::PointSaved;
    saved.pointsDone = ++pointsDone;
    saved.pointsTotal = pointsTotal;
    saved.point = &measurePoint;
    saved.settleSeconds = last_settle_outcome().seconds;
    saved.settled = last_settle_outcome().settled;
    follow_settle_estimate(pointsDone, points_left(), elapsedAtStart);
    announce_campaign(saved);
}

void announce_end()
{
    CampaignEvent ended;
    ended.kind = CampaignEventKind::Ended;
    ended.pointsDone = pointsDone;
    ended.pointsTotal = pointsTotal;
    ended.stop = campaign_stop_reason();
    ended.end = campaignEnd;
    if (ended.stop != StopReason::None) ended.reason = campaign_stop_words();
    announce_campaign(ended);
}

// The innermost loop of one input-voltage step, from its point `first`
// (the points before it are saved already); 0, 1 on a stop, -1 on a failure.
int sweep_points(double vin, int& colour, long first)
{
    double x = consigne.Pout_START;
    for (long skipped = 0; skipped < first; ++skipped) next_step(x, consigne.Pout_STEP, consigne.Pout_STOP);
    do {
        if (stop_seen()) return 1;
        const int point = run_point(vin, x);
        forget_point_setpoints();
        if (point != 0) {
            if (point < 0) stopRequested = 1;
            close_data_file();
            return point;
        }
        save_mesure();
        save_settle_time();
        fnct_plot(colour);
        announce_point_saved();
    } while (next_step(x, consigne.Pout_STEP, consigne.Pout_STOP));
    return 0;
}

// The step of that index in the armed resume; null for a new campaign.
const ResumeStep* resumed_step(size_t step)
{
    const ResumePlan* plan = armed_resume();
    return plan && step < plan->steps.size() ? &plan->steps[step] : nullptr;
}

// `step` counts the input-voltage steps of the campaign in sweep order; a
// resumed campaign skips the steps and points its files hold already.
int sweep_input_voltages(int cycle, int& colour, size_t& step)
{
    double vin = consigne.Vin_START;
    do {
        if (stop_seen()) return 1;
        const ResumeStep* resumed = resumed_step(step++);
        if (!resumed || resumed->saved < resumed->points) {
            VinSet = vin;
            if (resumed)
                save_mesure_continue(resumed->file);
            else
                save_mesure_init(cycle);
            // A resumed step starts its regulation afresh, as every step does.
            pwmDuty = consigne.Mode_Iout == MODE_PWM ? VoutSet : START_DUTY;
            errorSum = 0;
            if (const int points = sweep_points(vin, colour, resumed ? resumed->saved : 0); points != 0) return points;
        }
        colour = (colour + 1) % CURVE_COLOURS;
        close_data_file();
    } while (next_step(vin, consigne.Vin_STEP, consigne.Vin_STOP));
    return 0;
}

int sweep_output_steps(int cycle, int& colour, size_t& step)
{
    VoutSet = consigne.Vout_START;
    do {
        if (stop_seen()) return 1;
        SetCtrlVal(panel_of(MEASURE), MEASURE_SET_OUTER, VoutSet);
        if (const int inputs = sweep_input_voltages(cycle, colour, step); inputs != 0) return inputs;
    } while (next_step(VoutSet, consigne.Vout_STEP, consigne.Vout_STOP));
    return 0;
}

// The campaign directory: a new one, or the one of the resumed campaign,
// whose saved rows the clock goes on from.
void open_campaign_dir()
{
    const ResumePlan* plan = armed_resume();
    if (!plan) {
        // Nobody watches a campaign run without the dialog: unsaved, it would measure for nothing.
        if (save_dir_init() != 0 && saving_without_dialog())
            note_campaign_stop(StopReason::FilesFailed, "no campaign directory could be made");
        pointsTotal = long(preflight_counts(consigne).total);
        elapsedSeconds = 0;
        return;
    }
    use_saved_channels(*plan, benchConfig);
    // A directory that cannot be taken up (another program writes it) is not measured for.
    if (resume_dir_init(plan->dir) != 0)
        note_campaign_stop(StopReason::FilesFailed, "the campaign directory cannot be taken up");
    save_LOGf("    %ld of %ld points saved", plan->saved, plan->total);
    pointsTotal = plan->total - plan->saved;
    elapsedSeconds = plan->lastSeconds;
}

}  // namespace

bool next_step(double& value, double step, double stop)
{
    const double next = value + step;
    const bool moved = next != value;
    value = next;
    if (!moved) return false;
    if (step > 0) return stop >= next;
    if (step < 0) return next >= stop;
    return false;
}

long step_count(double start, double stop, double step, long limit)
{
    long count = 1;
    double value = start;
    while (count < limit && next_step(value, step, stop)) ++count;
    return count;
}

bool campaign_running() { return campaignRunning; }

int fnct_start()
{
    if (campaignRunning) return 0;
    campaignRunning = true;
    show_campaign_running(true);
    stopRequested = 0;
    ClearStopRequest();
    begin_campaign_reasons();
    SetStopHandler(note_stop_request);
    pointsDone = 0;
    pointsTotal = 0;
    open_campaign_dir();
    remainingSeconds = totalSeconds - elapsedSeconds;
    elapsedAtStart = elapsedSeconds;
    forget_settle_history();
    watchdog_arm();  // from the first command on, a hang leaves the bench to the watchdog
    save_LOG("START");
    clear_plot();  // before the start is announced: a resume's saved points are drawn again then
    CampaignEvent started;
    started.pointsTotal = pointsTotal;
    announce_campaign(started);
    DisplayPanel(panel_of(GRAPH));
    init_PM_measure();
    start_clock();
    const int swept = fnct_measure();
    note_unexplained_stop(swept);
    end_campaign_reasons();
    campaignEnd = campaign_end_of(campaign_stop_reason());
    fnct_stop();
    release_campaign_dir();
    disarm_resume();
    SetStopHandler(nullptr);
    ClearStopRequest();  // a quit stays
    campaignRunning = false;
    announce_end();
    return 0;
}

// The one mapping of how a campaign ended to the result its callers test.
int last_campaign_result()
{
    switch (campaignEnd) {
        case CampaignEnd::Completed: return 0;
        case CampaignEnd::Stopped: return 1;
        case CampaignEnd::Failed: return -1;
    }
    return -1;
}

void switch_bench_off()
{
    cmd_power(0, 0, 0);
    for (const GeneratorOutput& output : generatorOutputs) cmd_AFG_out(output.slot, output.channel, 0);
    cmd_load(0, 0, 0);
}

int fnct_stop()
{
    // Every wait of the running campaign ends, so that it goes no further.
    if (campaignRunning) RequestStop();
    switch_bench_off();
    watchdog_disarm();
    SetAsyncTimerAttribute(campaignTimer, ASYNC_ATTR_ENABLED, 0);
    if (verboseLog) save_LOG("CVI_TIMER OFF");
    save_LOG("STOP");
    flush_log_repeats();  // the campaign's log ends here: no count is held over
    if (campaignLogFile) {
        std::fclose(campaignLogFile);
        campaignLogFile = nullptr;
    }
    show_campaign_running(false);
    return 0;
}

int fnct_measure()
{
    close_data_file();
    int colour = 0;
    size_t step = 0;
    for (int cycle = 0; cycle < consigne.NB_CYCLE; ++cycle)
        if (const int outputs = sweep_output_steps(cycle, colour, step); outputs != 0) return outputs;
    return 0;
}
