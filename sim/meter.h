// The four-element power meter. Element 1 sees the converter input, element 2
// its output, elements 3 and 4 are left unconnected. Numeric item lists,
// voltage and current modes, auto and fixed ranges on the instrument's ladders.
//
// In a ":NUMERIC:NORMAL:VALUE?" answer an item whose quantity exceeds its fixed
// range reads "INF", and after a range change the meter has no data for a
// while: every item reads "NAN". The control socket forces either answer.
#pragma once

#include "sim/slots.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct Bench;

inline constexpr std::string_view svModel = "760304-04-SV";
inline constexpr std::array<double, 8> voltageLadder{15, 30, 60, 100, 150, 300, 600, 1000};
inline constexpr std::array<double, 7> currentLadder{0.5, 1, 2, 5, 10, 20, 30};

struct MeterItem {
    std::string function;  // as the item command named it, upper case
    int element = 1;
    bool operator==(const MeterItem&) const = default;
};

struct ElementRanges {
    double volt = voltageLadder.back();
    double current = currentLadder.back();
    bool voltAuto = true;
    bool currentAuto = true;
};

struct Meter {
    bool svVariant = false;  // takes U and I with a mode instead of URMS, UDC, IRMS, IDC
    std::array<MeterItem, 12> items;
    std::string voltageMode = "RMS";
    std::string currentMode = "RMS";
    std::array<ElementRanges, 4> ranges;
    int forcedOverrange = 0;    // answers still to read "INF" throughout
    int forcedNodata = 0;       // answers still to read "NAN" throughout
    std::string forcedText;     // what every item reads in the next forcedTextAnswers answers
    int forcedTextAnswers = 0;
    int nodataAfterRange = 0;   // "NAN" answers that follow every range change
    int settlingAnswers = 0;    // "NAN" answers still due to the last range change
    // A real analyser updates its readings once per interval; between updates
    // it answers the same values. 0: every answer is a fresh reading.
    double updateInterval = 0;
    // From intervalChangesAt model seconds after its first reading on (when
    // above 0), it updates every laterUpdateInterval instead: a meter whose
    // rate changes mid-campaign.
    double laterUpdateInterval = 0;
    double intervalChangesAt = 0;
    double firstReadingAt = 0;  // model time of its first reading
    bool frozen = false;        // stopped updating: answers its last readings for ever
    long heldUpdate = -1;       // the update the held readings are of; -1 for none yet
    std::array<MeterItem, 12> heldItems;
    std::array<std::string, 12> held;
};

Meter reset_meter(bool svVariant, int nodataAfterRange);
std::optional<std::string> meter_command(Bench& bench, Slot slot, std::string_view line);

}  // namespace sim
