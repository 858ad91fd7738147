// The campaign clock: one-second ticks on the timer's thread, the three
// duration displays of the MEASURE panel, and the duration estimate.
#include "campaign/clock.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "campaign/campaign_run.h"
#include "toolkit/controls.h"

int campaignTimer = 0;
std::atomic<int32_t> totalSeconds{0};
std::atomic<int32_t> elapsedSeconds{0};
std::atomic<int32_t> remainingSeconds{0};

namespace {

constexpr double TICK_SECONDS = 1.0;
constexpr double ESTIMATE_MARGIN = 1.1;
constexpr size_t DURATION_TEXT_SIZE = 80;
// Shown for an estimate that cannot be made (a negative delay, more steps than can be counted).
constexpr const char* UNKNOWN_DURATION = "---:--:--:--";

// Unrounded, as the estimate takes it: a range of 0 to 1 by 0.3 counts 4.33 steps.
// A range the formula cannot count (a zero step, a stop on the wrong side of
// the start, a value that is not a number) counts as the sweep runs it: its
// start value alone.
double steps_of(double start, double stop, double step)
{
    const double steps = (stop - start) / step + 1;
    return std::isfinite(steps) && steps >= 1 ? steps : 1;
}

// On the user-interface thread, where the campaign's followers are told.
void announce_tick(void*)
{
    CampaignEvent ticked;
    ticked.kind = CampaignEventKind::Ticked;
    announce_campaign(ticked);
}

void show_duration(Ctrl display, const std::string& text)
{
    SetCtrlVal(benchConfig.panels[MEASURE].handle, display, text.c_str());
}

}  // namespace

int init_campaign_timer()
{
    campaignTimer = NewAsyncTimer(TICK_SECONDS, -1, 0, CVI_timer, nullptr);
    return campaignTimer > 0 ? 0 : -1;
}

int CVI_timer(int, int, int event, void*, int, int)
{
    if (event != EVENT_TIMER_TICK) return 0;
    elapsedSeconds = elapsedSeconds + 1;
    Set_panel_measure_time_elapsed();
    remainingSeconds = totalSeconds - elapsedSeconds;
    Set_panel_measure_time_remaining();
    PostDeferredCall(announce_tick, nullptr);
    ProcessSystemEvents();
    return 0;
}

std::string duration_text(int32_t seconds)
{
    const std::time_t count = seconds;
    std::tm fields = {};
    gmtime_r(&count, &fields);
    char text[DURATION_TEXT_SIZE];
    if (std::strftime(text, sizeof text, "%j:%H:%M:%S", &fields) == 0) return {};
    return text;
}

int32_t estimate_seconds(const Consigne& setpoints)
{
    const double vin = steps_of(setpoints.Vin_START, setpoints.Vin_STOP, setpoints.Vin_STEP);
    const double inner = steps_of(setpoints.Pout_START, setpoints.Pout_STOP, setpoints.Pout_STEP);
    const double vout = steps_of(setpoints.Vout_START, setpoints.Vout_STOP, setpoints.Vout_STEP);
    const double seconds = vout * (vin * inner) * setpoints.DELAY * ESTIMATE_MARGIN;
    if (!(seconds >= 0) || seconds > std::numeric_limits<int32_t>::max()) return -1;
    return int32_t(seconds);
}

int Set_panel_measure_time_total()
{
    totalSeconds = estimate_seconds(consigne);
    show_duration(MEASURE_TIME_TOTAL, totalSeconds < 0 ? UNKNOWN_DURATION : duration_text(totalSeconds));
    return 0;
}

int Set_panel_measure_time_elapsed()
{
    show_duration(MEASURE_TIME_ELAPSED, duration_text(elapsedSeconds));
    return 0;
}

// Past the estimate, or without one, there is no time left to show.
int Set_panel_measure_time_remaining()
{
    const int32_t remaining = remainingSeconds;
    show_duration(MEASURE_TIME_REMAINING,
                  totalSeconds < 0 ? UNKNOWN_DURATION : duration_text(remaining < 0 ? 0 : remaining));
    return 0;
}
