// The four generator outputs, in the order of the phase plan and of switching off.
#pragma once

#include "model/bench.h"
#include "model/campaign_state.h"

struct GeneratorOutput {
    int slot;
    int channel;
};

inline constexpr GeneratorOutput generatorOutputs[GENERATOR_OUTPUTS] = {{AFG, 1}, {AFG, 2}, {AFG_2, 1}, {AFG_2, 2}};
