// The campaign clock: the one-second timer and its three second counters,
// the duration displays of the MEASURE panel and the duration estimate.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "model/bench.h"

// The one-second timer, created disabled at start-up, ticking during a campaign.
extern int campaignTimer;

// Each counter has one writer at a time: the timer thread during a campaign,
// the user-interface thread while the timer is disabled.
extern std::atomic<int32_t> totalSeconds;
extern std::atomic<int32_t> elapsedSeconds;
extern std::atomic<int32_t> remainingSeconds;

// Creates campaignTimer, disabled, ticking CVI_timer; 0 when it exists.
int init_campaign_timer();
// The tick: counts a second and shows the elapsed and remaining times. Always 0.
int CVI_timer(int reserved, int timerId, int event, void* callbackData, int eventData1, int eventData2);

// Estimates the campaign's duration from the set-points into totalSeconds and shows it. Always 0.
int Set_panel_measure_time_total();
int Set_panel_measure_time_elapsed();
int Set_panel_measure_time_remaining();

// Seconds as "ddd:hh:mm:ss", the day counted from 001.
std::string duration_text(int32_t seconds);
// The estimate in seconds; -1 when it is negative or too large to count.
int32_t estimate_seconds(const Consigne& setpoints);
