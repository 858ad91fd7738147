#include "ui/status_strip.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "campaign/campaign_record.h"
#include "campaign/campaign_run.h"
#include "campaign/clock.h"
#include "campaign/interrupted.h"
#include "campaign/measure_point.h"
#include "campaign/resume.h"
#include "campaign/settle.h"
#include "campaign/sweep.h"
#include "instruments/output_states.h"
#include "instruments/port.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "ui/dispatch.h"
#include "ui/preflight_view.h"
#include "ui/setpoint_panel.h"

namespace {

constexpr int NO_COLOUR = -1;  // the form's own colours
constexpr const char* PROGRAM_TITLE = "Tarvolen";  // the main window's title at rest
constexpr int PROGRESS_SCALE = 1000;  // the progress bar's maximum in the form

struct StateLook {
    BenchState state;
    StateColours colours;
};

// Every pair at least 4.5:1 (tests/app/status_strip_test.cpp computes them).
constexpr StateLook stateLooks[] = {
    {BenchState::Idle, {0x212529, 0xe9ecef}},
    {BenchState::Running, {0xffffff, 0x1864ab}},
    {BenchState::Done, {0xffffff, 0x2b7a3b}},
    {BenchState::StoppedByOperator, {0x2b1d00, 0xffd43b}},
    {BenchState::Stopped, {0xffffff, 0xa61e1e}},
    {BenchState::InstrumentFault, {0xffffff, 0xa61e1e}},
};

constexpr StateColours stopWhileRunning = {0xffffff, 0xc92a2a};
constexpr StateColours heldReadings = {0x3d2c00, 0xfff3bf};

struct SlotLook {
    StateColours connected, absent, failed;
};
constexpr SlotLook slotLook = {{0x0b3d1a, 0xd3f9d8}, {0x343a40, 0xf1f3f5}, {0x7a0c0c, 0xffe3e3}};

constexpr Ctrl slotIndicators[SLOT_COUNT] = {TOP_SLOT_POWER, TOP_SLOT_LOAD, TOP_SLOT_AFG, TOP_SLOT_AFG_2, TOP_SLOT_PM};

struct OutputIndicator {
    BenchOutput output;
    Ctrl strip;
    Ctrl measure;  // empty: not on the MEASURE panel
};
constexpr OutputIndicator outputIndicators[BENCH_OUTPUT_COUNT] = {
    {BenchOutput::Supply, TOP_SUPPLY_OUTPUT, {}},
    {BenchOutput::Load, TOP_LOAD_INPUT, {}},
    {BenchOutput::AfgOut1, TOP_AFG_OUT_1, MEASURE_OUTPUT_1},
    {BenchOutput::AfgOut2, TOP_AFG_OUT_2, MEASURE_OUTPUT_2},
    {BenchOutput::Afg2Out1, TOP_AFG_2_OUT_1, MEASURE_OUTPUT_3},
    {BenchOutput::Afg2Out2, TOP_AFG_2_OUT_2, MEASURE_OUTPUT_4},
};

// The power meter's readings on the MEASURE panel: live while a campaign runs, held after it.
constexpr Ctrl readings[] = {MEASURE_VIN,  MEASURE_IIN,        MEASURE_PIN, MEASURE_VOUT, MEASURE_IOUT,
                             MEASURE_POUT, MEASURE_EFFICIENCY, MEASURE_V3,  MEASURE_V4,   MEASURE_I3,
                             MEASURE_I4,   MEASURE_P3,         MEASURE_P4};

int top() { return benchConfig.panels[TOP].handle; }
int measure() { return benchConfig.panels[MEASURE].handle; }

std::string clock_text()
{
    int hours = 0, minutes = 0, seconds = 0;
    GetSystemTime(hours, minutes, seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
    return text;
}

void paint(int panel, Ctrl control, StateColours colours)
{
    SetCtrlAttribute(panel, control, ATTR_TEXT_COLOR, colours.text);
    SetCtrlAttribute(panel, control, ATTR_TEXT_BGCOLOR, colours.background);
}

void unpaint(int panel, Ctrl control)
{
    SetCtrlAttribute(panel, control, ATTR_TEXT_COLOR, NO_COLOUR);
    SetCtrlAttribute(panel, control, ATTR_TEXT_BGCOLOR, NO_COLOUR);
}

// True while the state shown is the bench at rest (Idle, or a slot that did
// not connect), not the ending of a campaign: a reconnect may change it.
bool stateAtRest = true;

void show_state(BenchState state, const std::string& words)
{
    SetCtrlVal(top(), TOP_STATE, words.c_str());
    paint(top(), TOP_STATE, state_colours(state));
}

// Beside the state, which gives the reason: when it was raised; the reason
// too when the state does not give it (the campaign runs on).
void raise_alarm(const std::string& reason = {})
{
    const std::string text = "ALARM " + clock_text() + (reason.empty() ? "" : ": " + reason);
    SetCtrlVal(top(), TOP_ALARM, text.c_str());
    SetCtrlAttribute(top(), TOP_ALARM, ATTR_CTRL_VISIBLE, 1);
    SetCtrlAttribute(top(), TOP_ACKNOWLEDGE, ATTR_CTRL_VISIBLE, 1);
}

// The campaign's progress over its whole grid: point n of N, the bar, the
// times. A resumed campaign counts the points its files held before.
long pointsTotal = 0;
long pointsBefore = 0;

// The last acquisition of this campaign, shown again when it ends: held
// readings are one moment's values, never a later Vout of the regulation
// beside an earlier point, nor the previous campaign's figures.
struct HeldReading {
    bool taken = false;
    MeasurePoint point{};
    std::string time;  // when it was taken, hh:mm:ss
};
HeldReading heldReading;

void show_progress(long savedNow)
{
    const long done = pointsBefore + savedNow;
    char text[64];
    std::snprintf(text, sizeof text, "Point %ld of %ld", done, pointsTotal);
    SetCtrlVal(top(), TOP_POINT, text);
    SetCtrlVal(top(), TOP_PROGRESS, pointsTotal > 0 ? double(done) * PROGRESS_SCALE / double(pointsTotal) : 0.0);
}

// The campaign clock when this Start began, and the points it has saved.
int32_t elapsedAtStart = 0;
long pointsSaved = 0;

// The estimate's remaining time; once the clock has passed the estimate, the
// time left at the pace the points have taken so far.
int32_t remaining_seconds()
{
    const int32_t remaining = remainingSeconds;
    if (remaining >= 0) return remaining;
    const int32_t elapsed = elapsedSeconds;
    const int32_t atPace = settle_estimate_seconds(elapsed, elapsedAtStart, pointsSaved,
                                                   double(pointsTotal - pointsBefore - pointsSaved));
    return atPace >= 0 ? atPace - elapsed : -1;
}

void show_times()
{
    const int32_t remaining = remaining_seconds();
    std::string text = "Elapsed " + duration_words(elapsedSeconds);
    text += remaining >= 0 ? ", remaining about " + duration_words(remaining) : ", remaining unknown";
    SetCtrlVal(top(), TOP_TIMES, text.c_str());
}

void show_times_at_end()
{
    const std::string text = "Elapsed " + duration_words(elapsedSeconds) + ", ended " + clock_text();
    SetCtrlVal(top(), TOP_TIMES, text.c_str());
}

// A Start empties the readings: until its first acquisition nothing on
// the panel is this campaign's.
void show_readings_live()
{
    clear_measure_readings();
    for (Ctrl reading : readings) {
        SetCtrlAttribute(measure(), reading, ATTR_DIMMED, 0);
        unpaint(measure(), reading);
    }
    SetCtrlVal(top(), TOP_READINGS, "Readings live: no reading yet");
    unpaint(top(), TOP_READINGS);
}

void hold_reading(const MeasurePoint& point)
{
    heldReading = {true, point, clock_text()};
    SetCtrlVal(top(), TOP_READINGS, "Readings live");
}

// The readings stay on screen as the campaign's last acquisition, marked so
// with its time, while the bench is off.
void show_readings_held()
{
    if (heldReading.taken)
        show_measure_point(heldReading.point);
    else
        clear_measure_readings();
    for (Ctrl reading : readings) paint(measure(), reading, heldReadings);
    const std::string text = heldReading.taken ? "Readings held " + heldReading.time + " (bench off)"
                                               : "Readings held: none taken by this campaign";
    SetCtrlVal(top(), TOP_READINGS, text.c_str());
    paint(top(), TOP_READINGS, heldReadings);
}

BenchState state_of_end(StopReason why)
{
    switch (why) {
        case StopReason::None: return BenchState::Done;
        case StopReason::Operator: return BenchState::StoppedByOperator;
        case StopReason::InstrumentFault: return BenchState::InstrumentFault;
        default: return BenchState::Stopped;
    }
}

// The operator asked for it, or quit: no alarm. Every other reason is one.
bool alarming(StopReason why)
{
    return why != StopReason::None && why != StopReason::Operator && why != StopReason::Quit &&
           why != StopReason::Signal;
}

// The slot a campaign's end blamed, until a Start; -1 for none.
int faultySlot = -1;

// A campaign ended by an instrument's fault names the slot first ("PM: no
// answer ..."): that slot's indicator says so too, though its session is open.
void show_slot_fault(const std::string& reason)
{
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        const std::string name = slotKeyNames[slot];
        if (reason.compare(0, name.size(), name) != 0 || reason.size() == name.size()) continue;
        const char next = reason[name.size()];
        if (next != ':' && next != ' ') continue;
        const std::string text = name + " fault:" + reason.substr(name.size() + (next == ':' ? 1 : 0));
        SetCtrlVal(top(), slotIndicators[slot], text.c_str());
        paint(top(), slotIndicators[slot], slotLook.failed);
        faultySlot = slot;
        return;
    }
}

// The point, the bar and the times from the first campaign on: before it,
// their room is for what Start waits for.
constexpr Ctrl progressControls[] = {TOP_POINT, TOP_PROGRESS, TOP_TIMES};

void show_progress_controls()
{
    for (Ctrl control : progressControls) SetCtrlAttribute(top(), control, ATTR_CTRL_VISIBLE, 1);
}

// The main window names the device being measured: the one given before
// Start (File > Catalogue…), or the one a resumed campaign's record holds.
void show_device(const ResumePlan* resumed)
{
    CampaignRecord earlier;
    const DeviceUnderTest& device =
        resumed && read_campaign_record(resumed->dir, earlier) ? earlier.device : device_under_test();
    std::string words;
    for (const std::string& part : {device.name, device.serial, device.revision})
        if (!part.empty()) words += (words.empty() ? "" : " ") + part;
    const std::string title = PROGRAM_TITLE + (words.empty() ? std::string() : ": measuring " + words);
    SetPanelTitle(top(), title.c_str());
}

void on_started(const CampaignEvent& event)
{
    show_progress_controls();
    stateAtRest = false;
    faultySlot = -1;
    acknowledge_alarm(0);  // the operator went on: the state no longer gives its reason
    show_slot_states();  // a fault shown at the last end is the past
    const ResumePlan* resumed = armed_resume();
    show_device(resumed);
    pointsBefore = resumed ? resumed->saved : 0;
    pointsTotal = pointsBefore + event.pointsTotal;
    pointsSaved = 0;
    elapsedAtStart = elapsedSeconds;
    heldReading = {};
    show_state(BenchState::Running, "Running");
    show_progress(0);
    show_times();
    show_readings_live();
    paint(top(), TOP_STOP, stopWhileRunning);
}

void on_ended(const CampaignEvent& event)
{
    show_state(state_of_end(event.stop), campaign_end_words(event.stop, event.reason));
    show_progress(event.pointsDone);
    show_times_at_end();
    show_readings_held();
    if (event.stop == StopReason::InstrumentFault) show_slot_fault(event.reason);
    unpaint(top(), TOP_STOP);
    if (alarming(event.stop)) raise_alarm();
}

void follow_campaign(const CampaignEvent& event)
{
    switch (event.kind) {
        case CampaignEventKind::Started: on_started(event); break;
        case CampaignEventKind::PointSaved:
            if (event.point) hold_reading(*event.point);
            pointsSaved = event.pointsDone;
            show_progress(event.pointsDone);
            break;
        case CampaignEventKind::Ticked:
            // The campaign clock ticks on at rest, and the end's times stay.
            if (campaign_running()) show_times();
            break;
        case CampaignEventKind::Ended: on_ended(event); break;
    }
}

// Undimmed is on; the indicator's own words say which.
void show_outputs()
{
    for (const OutputIndicator& indicator : outputIndicators) {
        const int off = !output_told_on(indicator.output);
        SetCtrlAttribute(top(), indicator.strip, ATTR_DIMMED, off);
        if (!indicator.measure.empty()) SetCtrlAttribute(measure(), indicator.measure, ATTR_DIMMED, off);
    }
}

// The slots whose last connection failed, by name; empty when none did.
std::string failed_slots()
{
    std::string names;
    for (int slot = 0; slot < SLOT_COUNT; ++slot)
        if (!slot_failure(slot).empty()) names += (names.empty() ? "" : ", ") + std::string(slotKeyNames[slot]);
    return names;
}

// Idle, or the fault of a slot that did not connect. Returns the failed slots.
std::string show_state_at_rest()
{
    const std::string failed = failed_slots();
    if (failed.empty())
        show_state(BenchState::Idle, "Idle");
    else
        show_state(BenchState::InstrumentFault, "Instrument fault: " + failed);
    stateAtRest = true;
    return failed;
}

// The instruments Start waits for, named beside the strip's state while
// Start is withheld for them (the override offers it anyway).
void show_start_needs()
{
    const std::string missing = startOverride ? std::string() : missing_instruments_text();
    SetCtrlVal(top(), TOP_START_NEEDS, missing.c_str());
    SetCtrlAttribute(top(), TOP_START_NEEDS, ATTR_CTRL_VISIBLE, !missing.empty());
}

// The newest campaign under the bench's root that ended without its STOP,
// offered for File > Resume campaign; empty when there is none.
std::string interruptedDir;

void show_interrupted(bool shown)
{
    SetCtrlAttribute(top(), TOP_INTERRUPTED, ATTR_CTRL_VISIBLE, shown);
    SetCtrlAttribute(top(), TOP_RESUME, ATTR_CTRL_VISIBLE, shown);
}

std::string local_date_time(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

void look_for_interrupted_campaigns()
{
    const std::string list = GetDir() + "/" + CAMPAIGN_LIST_NAME;
    const std::vector<InterruptedCampaign> found = find_interrupted_campaigns(benchConfig.racine, list);
    interruptedDir = found.empty() ? std::string() : found.front().dir;
    show_interrupted(!found.empty());
    if (found.empty()) return;
    const InterruptedCampaign& newest = found.front();
    std::string text = "Interrupted campaign (no STOP in its log), last written " +
                       local_date_time(newest.lastWrite) + ": " + newest.dir;
    if (found.size() > 1) text += " (the newest of " + std::to_string(found.size()) + ")";
    SetCtrlVal(top(), TOP_INTERRUPTED, text.c_str());
}

}  // namespace

StateColours state_colours(BenchState state)
{
    for (const StateLook& look : stateLooks)
        if (look.state == state) return look.colours;
    return stateLooks[0].colours;
}

std::string duration_words(int32_t seconds)
{
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%d min %02d s", int(seconds / 60), int(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%d h %02d min", int(seconds / 3600), int(seconds / 60 % 60));
    return text;
}

void show_slot_states()
{
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        const Instrument& instrument = benchConfig.instruments[slot];
        std::string text = slotKeyNames[slot];
        StateColours colours = slotLook.absent;
        if (instrument.connected == 1) {
            text += std::string(": ") + (instrument.model[0] ? instrument.model : "connected");
            colours = slotLook.connected;
        } else if (!slot_failure(slot).empty()) {
            text += " failed: " + slot_failure(slot);
            colours = slotLook.failed;
        } else {
            text += " absent";
        }
        SetCtrlVal(top(), slotIndicators[slot], text.c_str());
        paint(top(), slotIndicators[slot], colours);
    }
}

void show_bench_connecting()
{
    acknowledge_alarm(0);
    show_interrupted(false);
    SetCtrlAttribute(top(), TOP_START_NEEDS, ATTR_CTRL_VISIBLE, 0);
    show_state(BenchState::Idle, "Connecting…");  // the connections' waits paint it
}

void show_connections(int reconnectedSlot)
{
    show_slot_states();
    show_start_needs();
    if (campaign_running()) return;
    // The slot a campaign's end blamed was connected again: the bench is at rest, its fault the past.
    const bool faultMended =
        reconnectedSlot >= 0 && reconnectedSlot == faultySlot && benchConfig.instruments[faultySlot].connected == 1;
    if (faultMended) faultySlot = -1;
    if (stateAtRest || faultMended) show_state_at_rest();
}

void resume_interrupted_campaign(int)
{
    if (interruptedDir.empty()) return;
    open_resume_of(interruptedDir);
    // Refused while a campaign runs (the log says so); otherwise the
    // Resume campaign account is on screen and the offer has been taken up.
    if (!campaign_running()) show_interrupted(false);
}

void raise_bench_alarm(const std::string& what) { raise_alarm(what); }

void acknowledge_alarm(int)
{
    SetCtrlVal(top(), TOP_ALARM, "");
    SetCtrlAttribute(top(), TOP_ALARM, ATTR_CTRL_VISIBLE, 0);
    SetCtrlAttribute(top(), TOP_ACKNOWLEDGE, ATTR_CTRL_VISIBLE, 0);
}

void init_status_strip()
{
    static int observer = 0;
    if (observer) forget_campaign_observer(observer);
    observer = observe_campaign(follow_campaign);
    listen_to_outputs(show_outputs);
    listen_to_campaign_alarms([](const std::string& words) { raise_alarm(words); });
    acknowledge_alarm(0);
    show_slot_states();
    show_start_needs();
    show_outputs();
    look_for_interrupted_campaigns();
    SetCtrlVal(top(), TOP_TIMES, "");
    SetCtrlVal(top(), TOP_READINGS, "No reading yet");
    for (Ctrl control : progressControls) SetCtrlAttribute(top(), control, ATTR_CTRL_VISIBLE, 0);
    const std::string failed = show_state_at_rest();
    if (!failed.empty()) raise_alarm();
}
