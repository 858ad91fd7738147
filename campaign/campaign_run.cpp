#include "campaign/campaign_run.h"

#include <utility>
#include <vector>

namespace {

struct Observer {
    int id;
    CampaignObserver call;
};

std::vector<Observer> observers;
int lastId = 0;

}  // namespace

int observe_campaign(CampaignObserver observer)
{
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
