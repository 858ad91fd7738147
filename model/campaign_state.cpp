/*
 * Gives the campaign state its start values: no stop, zero set-points, and auto-range on for both
 * currents only.
 */
#include "model/campaign_state.h"

int32_t stopRequested = 0;

double VoutSet = 0.0;
double VinSet = 0.0;
double pwmDuty = 0.0;
double errorSum = 0.0;

int32_t autoRangeVin = 0;
int32_t autoRangeIin = 1;
int32_t autoRangeVout = 0;
int32_t autoRangeIout = 1;

int32_t phaseOutputOn[GENERATOR_OUTPUTS] = {0, 0, 0, 0};
int32_t pwmDriven = 0;
