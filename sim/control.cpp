/*
 * Parses a control line into whitespace-separated words and finds the command whose name matches
 * the first word exactly. It then checks the argument count and runs the command's action on a
 * Request bundling the bench, the words, the time and the drop callback. Commands that name a slot
 * resolve it through named_slot, which refuses unknown names and empty slots before any other
 * argument is read.
 */
#include "sim/control.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Holds references to the caller's bench and callback, so a Request lives only within one
// control_command call.
struct Request {
    Bench& bench;
    std::vector<std::string> words;  // the command word first
    double time;
    const DropConnections& drop;
};

using Action = std::string (*)(Request&);

// argumentCount excludes the command word itself.
struct ControlCommand {
    std::string_view name;
    std::size_t argumentCount;
    Action run;
};

// Only a whole non-negative decimal int passes: "12x" stops early at x, "-3" is negative, and an
// empty or out-of-range text fails from_chars.
std::optional<int> count_argument(const std::string& text)
{
    int value = -1;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// The slot named by the first argument, or why there is none.
std::optional<Slot> named_slot(Request& request, std::string& error)
{
    // Reads words[1], so only commands with at least one argument call this; a known slot without
    // an instrument gets its own error.
    auto slot = slot_from_name(request.words[1]);
    if (!slot)
        error = "ERR unknown slot " + request.words[1];
    else if (!slot_state(request.bench, *slot).present)
        error = "ERR no instrument in slot " + request.words[1];
    else
        return slot;
    return std::nullopt;
}

// The member pointer picks which switch to set, so SILENT and GARBAGE share this. The slot is
// checked before the value, and only the exact words 0 and 1 are accepted.
std::string switch_fault(Request& request, bool SlotFaults::*fault)
{
    std::string error;
    auto slot = named_slot(request, error);
    if (!slot)
        return error;
    const std::string& value = request.words[2];
    if (value != "0" && value != "1")
        return "ERR expected 1 or 0";
    slot_state(request.bench, *slot).faults.*fault = value == "1";
    return "OK";
}

std::string set_meter_count(Request& request, int Meter::*field)
{
    // The meter commands take no slot, so the count is the first argument.
    auto count = count_argument(request.words[1]);
    if (!count)
        return "ERR expected a count";
    request.bench.meter.*field = *count;
    return "OK";
}

// Searched in order by exact, case-sensitive name; the first match answers, so names must stay
// unique.
const std::array commands{
    ControlCommand{"SILENT", 2, [](Request& r) { return switch_fault(r, &SlotFaults::silent); }},
    ControlCommand{"GARBAGE", 2, [](Request& r) { return switch_fault(r, &SlotFaults::garbage); }},
    ControlCommand{"DROP", 1,
                   [](Request& r) -> std::string {
                       std::string error;
                       auto slot = named_slot(r, error);
                       if (!slot)
                           return error;
                       // The callback's message, if any, becomes the error text.
                       if (auto failed = r.drop(*slot))
                           return "ERR " + *failed;
                       return "OK";
                   }},
    ControlCommand{"DELAY", 2,
                   [](Request& r) -> std::string {
                       std::string error;
                       auto slot = named_slot(r, error);
                       if (!slot)
                           return error;
                       auto ms = count_argument(r.words[2]);
                       if (!ms)
                           return "ERR expected milliseconds";
                       slot_state(r.bench, *slot).faults.delayMs = *ms;
                       return "OK";
                   }},
    ControlCommand{"RATING", 2,
                   [](Request& r) -> std::string {
                       std::string error;
                       auto slot = named_slot(r, error);
                       if (!slot)
                           return error;
                       // Only the supply and the load hold a current setting for a rating to cap.
                       if (*slot != Slot::Power && *slot != Slot::Load)
                           return "ERR a current rating is a supply's or a load's";
                       double amperes = 0;
                       const std::string& text = r.words[2];
                       auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), amperes);
                       // The negated test also refuses NaN; from_chars accepts inf, which leaves
                       // the setting uncapped.
                       if (ec != std::errc{} || ptr != text.data() + text.size() || !(amperes >= 0))
                           return "ERR expected amperes";
                       SlotFaults& faults = slot_state(r.bench, *slot).faults;
                       faults.currentRating = amperes;
                       // The held setting is capped at once: a supply set to 5 A with a 3 A rating
                       // holds 3 A, and raising the rating later leaves it at 3 A.
                       double& held = *slot == Slot::Power ? r.bench.supply.curr : r.bench.load.curr;
                       held = rated_current(faults, held);
                       return "OK";
                   }},
    ControlCommand{"HANGUP", 3,
                   [](Request& r) -> std::string {
                       std::string error;
                       auto slot = named_slot(r, error);
                       if (!slot)
                           return error;
                       // words[2] is the line prefix to hang up on; a count of 0 leaves no line to
                       // hang up on.
                       auto count = count_argument(r.words[3]);
                       if (!count)
                           return "ERR expected a count";
                       SlotFaults& faults = slot_state(r.bench, *slot).faults;
                       faults.hangupOn = r.words[2];
                       faults.hangups = *count;
                       return "OK";
                   }},
    ControlCommand{"READING", 2,
                   [](Request& r) -> std::string {
                       // The forced text is words[1], so it can hold no spaces, and the command
                       // names no slot.
                       auto count = count_argument(r.words[2]);
                       if (!count)
                           return "ERR expected a count";
                       r.bench.meter.forcedText = r.words[1];
                       r.bench.meter.forcedTextAnswers = *count;
                       return "OK";
                   }},
    ControlCommand{"OVERRANGE", 1, [](Request& r) { return set_meter_count(r, &Meter::forcedOverrange); }},
    ControlCommand{"NODATA", 1, [](Request& r) { return set_meter_count(r, &Meter::forcedNodata); }},
    ControlCommand{"NODATA_AFTER_RANGE", 1, [](Request& r) { return set_meter_count(r, &Meter::nodataAfterRange); }},
    ControlCommand{"STATE", 0, [](Request& r) { return bench_state(r.bench, r.time); }},
    ControlCommand{"FREEZE", 1,
                   [](Request& r) -> std::string {
                       const std::string& value = r.words[1];
                       if (value != "0" && value != "1")
                           return "ERR expected 1 or 0";
                       r.bench.meter.frozen = value == "1";
                       return "OK";
                   }},
    ControlCommand{"SETTLED", 1,
                   [](Request& r) -> std::string {
                       double tolerance = 0;
                       const std::string& text = r.words[1];
                       auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), tolerance);
                       // As with RATING, the negated test refuses NaN; zero and negative
                       // tolerances are refused too.
                       if (ec != std::errc{} || ptr != text.data() + text.size() || !(tolerance > 0))
                           return "ERR expected a relative tolerance above 0";
                       return settled_state(r.bench, r.time, tolerance);
                   }},
};

}  // namespace

std::string control_command(Bench& bench, std::string_view line, double time, const DropConnections& drop)
{
    // The time reaches only STATE and SETTLED, which advance the bench to it; the other commands
    // change settings without advancing.
    Request request{bench, {}, time, drop};
    std::istringstream in{std::string(line)};
    // Splitting on whitespace means no argument can contain a space, and runs of spaces count as
    // one.
    for (std::string word; in >> word;)
        request.words.push_back(word);
    if (request.words.empty())
        return "ERR empty command";
    for (const ControlCommand& command : commands) {
        if (command.name != request.words[0])
            continue;
        // For example "SILENT PM" answers "ERR SILENT takes 2 arguments" before any argument is
        // checked.
        if (request.words.size() != command.argumentCount + 1)
            return "ERR " + std::string(command.name) + " takes " + std::to_string(command.argumentCount) + " arguments";
        return command.run(request);
    }
    // Reached only when no name matches, a lower-case command name included.
    return "ERR unknown command " + request.words[0];
}

}  // namespace sim
