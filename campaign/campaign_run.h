// What a running campaign announces to those who follow it (the status strip,
// the command line's progress, the catalogue): its start, each saved point and
// its end with the reason. The sweep announces; nobody reads its widgets.
#pragma once

#include <cmath>
#include <functional>
#include <string>

#include "campaign/measure_point.h"

// How a campaign ended.
enum class CampaignEnd {
    Completed,  // every point done, no stop asked for
    Stopped,    // a stop: the operator, a limit, a silent meter, a quit or a signal
    Failed,     // a point failed: the regulation, an instrument that did not take its set-point
};

enum class CampaignEventKind { Started, PointSaved, Ended };

struct CampaignEvent {
    CampaignEventKind kind = CampaignEventKind::Started;
    long pointsDone = 0;                  // points this Start has saved so far
    const MeasurePoint* point = nullptr;  // PointSaved: the point just saved
    double settleSeconds = NAN;           // PointSaved: how long it took to settle; NaN without settle mode
    CampaignEnd end = CampaignEnd::Completed;  // Ended
    std::string reason;                   // Ended: why it stopped or failed; empty when completed
};

using CampaignObserver = std::function<void(const CampaignEvent&)>;

// Adds an observer, called on the interface thread for every event in the
// order they happen; the number returned takes it away again.
int observe_campaign(CampaignObserver observer);
void forget_campaign_observer(int id);
// Tells every observer, in the order they were added.
void announce_campaign(const CampaignEvent& event);
