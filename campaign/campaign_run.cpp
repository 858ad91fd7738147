/*
 * Holds, in file-level state, the campaign's observers, its stop reason and its alarms. Observers
 * are kept in the order they were added and are told from a copy of that list. A stop always
 * raises stopRequested, but its reason is kept only between begin_campaign_reasons and
 * end_campaign_reasons. Begin also clears the reason and the alarms already raised.
 */
#include "campaign/campaign_run.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "model/campaign_state.h"

namespace {

struct Observer {
    int id;
    CampaignObserver call;
};

std::vector<Observer> observers;
int lastId = 0;

bool recording = false;
StopReason stopReason = StopReason::None;
std::string stopWords;

CampaignAlarmListener alarmListener = nullptr;
std::vector<std::string> alarmsRaised;  // this campaign's

}  // namespace

int observe_campaign(CampaignObserver observer)
{
    // Ids count up from 1 and are not reused, so forgetting a stale id cannot take away a newer
    // observer.
    observers.push_back({++lastId, std::move(observer)});
    return lastId;
}

void forget_campaign_observer(int id)
{
    std::erase_if(observers, [id](const Observer& observer) { return observer.id == id; });
}

void announce_campaign(const CampaignEvent& event)
{
    // A copy: an observer may add or take away observers while it is told.
    const std::vector<Observer> told = observers;
    for (const Observer& observer : told) observer.call(event);
}

void note_campaign_stop(StopReason why, const std::string& words)
{
    stopRequested = 1;
    // Outside the recorded span the stop is still asked for; only its reason is dropped.
    if (!recording) return;
    // The first reason stands: Operator then Quit keeps Operator, and None never becomes the
    // reason.
    if (stopReason != StopReason::None || why == StopReason::None) return;
    stopReason = why;
    stopWords = words;
}

StopReason campaign_stop_reason() { return stopReason; }
const std::string& campaign_stop_words() { return stopWords; }

void begin_campaign_reasons()
{
    recording = true;
    stopReason = StopReason::None;
    stopWords.clear();
    alarmsRaised.clear();
}

void listen_to_campaign_alarms(CampaignAlarmListener listener) { alarmListener = listener; }

void raise_campaign_alarm(const std::string& words)
{
    // Alarms are matched by their exact words, so each text reaches the listener once until the
    // next begin_campaign_reasons.
    if (std::find(alarmsRaised.begin(), alarmsRaised.end(), words) != alarmsRaised.end()) return;
    alarmsRaised.push_back(words);
    if (alarmListener) alarmListener(words);
}

void end_campaign_reasons() { recording = false; }

CampaignEnd campaign_end_of(StopReason why)
{
    switch (why) {
        case StopReason::None: return CampaignEnd::Completed;
        case StopReason::Operator:
        case StopReason::Limit:
        case StopReason::Quit:
        case StopReason::Signal:
        case StopReason::FilesFailed:
        case StopReason::Unexplained: return CampaignEnd::Stopped;
        case StopReason::Regulation:
        case StopReason::SilentMeter:
        case StopReason::InstrumentFault:
        case StopReason::Setpoints: return CampaignEnd::Failed;
    }
    // Reached only for a value outside the enumerators listed above.
    return CampaignEnd::Failed;
}

std::string campaign_end_words(StopReason why, const std::string& words)
{
    switch (why) {
        case StopReason::None: return "Done";
        case StopReason::Operator: return "Stopped by the operator";
        case StopReason::InstrumentFault: return "Instrument fault: " + words;
        default: return "Stopped: " + words;
    }
}
