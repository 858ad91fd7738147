/*
 * Follows campaign events to show each saved point's settle time on the MEASURE panel: a Started
 * event blanks the field, and each PointSaved event writes its time as formatted by
 * settle_time_text.
 */
#include "ui/settle_display.h"

#include <cmath>

#include "campaign/campaign_run.h"
#include "config/xml_file.h"
#include "model/bench.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit.h"

namespace {

void show_settle_time(const CampaignEvent& event)
{
    const int measure = benchConfig.panels[MEASURE].handle;
    if (event.kind == CampaignEventKind::Started) SetCtrlVal(measure, MEASURE_SETTLE, "");
    if (event.kind != CampaignEventKind::PointSaved) return;
    SetCtrlVal(measure, MEASURE_SETTLE, settle_time_text(event.settleSeconds, event.settled).c_str());
}

}  // namespace

std::string settle_time_text(double seconds, bool settled)
{
    if (std::isnan(seconds)) return {};
    return format_c("%.1f s", seconds) + (settled ? "" : ", not settled");
}

void init_settle_display()
{
    static int observer = 0;
    // Dropping the earlier observer first keeps a single registration, however often this runs.
    if (observer) forget_campaign_observer(observer);
    observer = observe_campaign(show_settle_time);
}
