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
    Stopped,    // a stop: the operator, a limit, a quit, a signal, files that cannot be written
    Failed,     // a point failed: the regulation, a silent meter, an instrument fault
};

// Why a campaign stopped before its last point; None while it runs on, and
// for a campaign that did every point.
enum class StopReason {
    None,
    Operator,         // Stop, its keys
    Limit,            // Iin or Vout reached its limit
    Regulation,       // the duty needed more than PWM_MAX
    SilentMeter,      // the power meter gave no data
    InstrumentFault,  // an instrument did not take its set-point, a command or a reading failed
    Quit,             // the program was quit
    Signal,           // a termination signal
    FilesFailed,      // the campaign's files could not be made or written (a full disk)
    Setpoints,        // a set-point gives nothing the instruments can be told
    Unexplained,      // a stop no part of the campaign gave a reason for; the log says more
};

enum class CampaignEventKind {
    Started,
    PointSaved,
    Ended,
    Ticked,  // a second of the campaign clock went by
};

struct CampaignEvent {
    CampaignEventKind kind = CampaignEventKind::Started;
    long pointsDone = 0;                  // points this Start has saved so far
    long pointsTotal = 0;                 // points this Start is to save
    const MeasurePoint* point = nullptr;  // PointSaved: the point just saved
    double settleSeconds = NAN;           // PointSaved: how long it took to settle; NaN without settle mode
    bool settled = false;                 // PointSaved: it settled before the cap (settle mode)
    CampaignEnd end = CampaignEnd::Completed;  // Ended
    StopReason stop = StopReason::None;        // Ended: why it stopped
    std::string reason;                   // Ended: why it stopped or failed, in words; empty when completed
};

using CampaignObserver = std::function<void(const CampaignEvent&)>;

// Adds an observer, called on the interface thread for every event in the
// order they happen; the number returned takes it away again.
int observe_campaign(CampaignObserver observer);
void forget_campaign_observer(int id);
// Tells every observer, in the order they were added.
void announce_campaign(const CampaignEvent& event);

// Records why the running campaign stops and asks it to stop. The first reason
// recorded stands: the stops that follow from it (the operator's second press,
// the quit after a fault) do not replace it. No reason is kept while no
// campaign runs.
void note_campaign_stop(StopReason why, const std::string& words);
// The reason recorded since the campaign started, and its words.
StopReason campaign_stop_reason();
const std::string& campaign_stop_words();
// Begins and ends the span in which reasons are recorded (the sweep's Start).
void begin_campaign_reasons();
void end_campaign_reasons();
// Alarms that do not stop the campaign (a regulation error), for the status
// strip: each one, by its words, once a campaign (the log has every one).
using CampaignAlarmListener = void (*)(const std::string& words);
void listen_to_campaign_alarms(CampaignAlarmListener listener);
void raise_campaign_alarm(const std::string& words);
// How a campaign with that reason ended: the one mapping of reasons to ends.
CampaignEnd campaign_end_of(StopReason why);
// The text of an end that the log and the status strip show: "Done",
// "Stopped by the operator", "Stopped: <words>", "Instrument fault: <words>".
std::string campaign_end_words(StopReason why, const std::string& words);
