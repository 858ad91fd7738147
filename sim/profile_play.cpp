/*
 * Plays an instrument from a profile text file. read_played_profile reads the file line by line as
 * key and value. It keeps the role, the identity, the meter's value order, the confirm reply
 * pattern, the "send" startups and the command formats, cutting each format into literal pieces
 * around named {placeholders}. played_command matches a received line against those commands in
 * file order. It hands the first match, chosen by role, to a supply-or-load, generator or meter
 * handler, which changes the shared Bench or builds the answer; a line that matches nothing
 * records Undefined header.
 */
#include "sim/profile_play.h"

#include "sim/bench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

namespace sim {

namespace {

// The keys of the profile format that give a command or a reply.
constexpr std::string_view commandKeys[] = {
    "set-voltage", "set-current", "output", "output-on", "output-off", "confirm", "period", "delay", "duty",
    "duty-both", "trigger", "display", "trigger-from-timer", "trigger-from-input", "setup", "setup-after-trigger",
    "channel-setup", "read-values", "voltage-range", "current-range", "auto-range-voltage", "auto-range-current",
    "measure-setup", "read-current-ranges", "current-ranges-reply",
    "read-voltage-ranges", "voltage-ranges-reply",
};

// Strips spaces, tabs and carriage returns from both ends; getline leaves the carriage return of a
// CRLF line in place.
std::string trim(std::string_view text)
{
    size_t from = 0, to = text.size();
    while (from < to && (text[from] == ' ' || text[from] == '\t' || text[from] == '\r'))
        ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r'))
        --to;
    return std::string(text.substr(from, to - from));
}

// "SOURce{channel:%d}:PULSe:PERiod {period:%1.4E}" -> texts and value names.
std::optional<PlayedCommand> split_command(const std::string& key, const std::string& format)
{
    // Invariant: texts holds one more piece than values, starting from one empty piece. Example:
    // "SOURce{channel:%d}:PULSe:PERiod {period:%1.4E}" gives texts "SOURce", ":PULSe:PERiod ", ""
    // and values channel, period; the format after ':' is dropped.
    PlayedCommand command{key, {""}, {}};
    for (size_t at = 0; at < format.size();) {
        if (format[at] != '{') {
            command.texts.back() += format[at++];
            continue;
        }
        // A '{' without a later '}' makes the command unreadable; a lone '}' is kept as literal
        // text.
        const size_t close = format.find('}', at);
        if (close == std::string::npos)
            return std::nullopt;
        const std::string inside = format.substr(at + 1, close - at - 1);
        command.values.push_back(inside.substr(0, inside.find(':')));
        command.texts.emplace_back();
        at = close + 1;
    }
    return command;
}

// Reads a number at the head of text; how many characters it took, 0 for none.
size_t take_number(std::string_view text, double& value)
{
    // strtod needs a terminated string and a view has none, so at most 64 characters are copied.
    // strtod skips leading whitespace, and end stays at the start when nothing converts.
    const std::string head(text.substr(0, 64));
    char* end = nullptr;
    value = std::strtod(head.c_str(), &end);
    return static_cast<size_t>(end - head.c_str());
}

// Whether the line is this command; its values by name when it is.
bool matches(const PlayedCommand& command, std::string_view line, std::vector<std::pair<std::string, double>>& values,
             std::string& text)
{
    values.clear();
    size_t at = 0;
    // Walks literal, value, literal, and each literal must sit exactly at the current position.
    // Example: "SOURce2:PULSe:PERiod 1.0E-3" against the command above reads channel 2, then
    // period 0.001, then the final empty literal.
    for (size_t i = 0; i < command.texts.size(); ++i) {
        const std::string& literal = command.texts[i];
        if (line.substr(at, literal.size()) != literal)
            return false;
        at += literal.size();
        // After the last literal there is no value left to read.
        if (i == command.values.size())
            break;
        if (command.values[i] == "text") {
            // The text runs up to the next literal piece.
            const std::string& next = command.texts[i + 1];
            // An empty next literal makes the text run to the end of the line; otherwise the text
            // stops at the first occurrence of that literal.
            const size_t end = next.empty() ? line.size() : line.find(next, at);
            if (end == std::string::npos)
                return false;
            text = std::string(line.substr(at, end - at));
            at = end;
            continue;
        }
        double value = 0;
        const size_t used = take_number(line.substr(at), value);
        if (used == 0)
            return false;
        values.emplace_back(command.values[i], value);
        at += used;
    }
    // The whole line must be used, so a line with trailing characters does not match.
    return at == line.size();
}

// A name the matched command does not carry reads as 0, which channel_of refuses as a channel.
double value_of(const std::vector<std::pair<std::string, double>>& values, std::string_view name)
{
    for (const auto& [n, v] : values)
        if (n == name)
            return v;
    return 0;
}

std::string number(double value)
{
    char text[32];
    // For example, 0.001 gives "1.000000E-03".
    std::snprintf(text, sizeof text, "%.6E", value);
    return text;
}

GeneratorChannel* channel_of(Bench& bench, Slot slot, double channel)
{
    // The value is truncated to int, so only 1 and 2 select a channel. The AFG slot uses generator
    // 0 and every other slot uses generator 1, the same choice generator() makes for its own
    // generator.
    const int c = static_cast<int>(channel);
    if (c < 1 || c > 2)
        return nullptr;
    return &bench.generators[slot == Slot::Afg ? 0 : 1].channels[c - 1];
}

// A channel set up by the profile drives its gate: an endless triggered
// burst of 0 to 5 V pulses into high impedance.
void set_up_channel(GeneratorChannel& channel)
{
    channel.shape = "PULSe";
    channel.burst = true;
    channel.burstCycles = std::numeric_limits<double>::infinity();
    channel.high = 5;
    channel.low = 0;
    channel.impedance = std::numeric_limits<double>::infinity();
}

// The confirmation's answer: the values with ';' between, or in the profile's own reply.
std::string confirm_answer(const PlayedProfile& profile, const std::vector<double>& held)
{
    // The profile's pattern is used only when it has exactly one more piece than there are values;
    // with no confirm-reply key it is empty and the default applies. The default for {2.5, 12, 1}
    // is "2.500000E+00;1.200000E+01;1", with the last value read as an on/off flag.
    if (profile.confirmReply.size() != held.size() + 1) {
        std::string answer;
        for (size_t i = 0; i < held.size(); ++i)
            answer += (i ? ";" : "") + (i + 1 == held.size() ? std::string(held[i] != 0 ? "1" : "0") : number(held[i]));
        return answer;
    }
    std::string answer = profile.confirmReply[0];
    for (size_t i = 0; i < held.size(); ++i) {
        char text[32];
        // Example: confirm-reply "CURR {value} VOLT {value} OUT {value}" splits into four pieces
        // and gives "CURR 2.500 VOLT 12.000 OUT 1"; the last value is printed without decimals.
        std::snprintf(text, sizeof text, i + 1 == held.size() ? "%.0f" : "%.3f", held[i]);
        answer += text + profile.confirmReply[i + 1];
    }
    return answer;
}

std::optional<std::string> supply_or_load(Bench& bench, Slot slot, const PlayedProfile& profile,
                                          const std::string& key,
                                          const std::vector<std::pair<std::string, double>>& values)
{
    // These are references into either the supply or the load, so the branches below write to the
    // instrument the slot holds; any slot other than Power is taken as the load.
    double& volt = slot == Slot::Power ? bench.supply.volt : bench.load.volt;
    double& curr = slot == Slot::Power ? bench.supply.curr : bench.load.curr;
    bool& on = slot == Slot::Power ? bench.supply.output : bench.load.input;
    // Each setting changes the bench and answers nothing. The output counts as on only for a state
    // value of exactly 1.
    if (key == "set-voltage")
        volt = value_of(values, "voltage");
    else if (key == "set-current")
        curr = rated_current(slot_state(bench, slot).faults, value_of(values, "current"));
    else if (key == "output")
        on = value_of(values, "state") == 1;
    else if (key == "output-on" || key == "output-off")
        on = key == "output-on";
    else if (key == "confirm") {
        // The settings in the order the bench sends them.
        const double first = slot == Slot::Power ? curr : volt;
        const double second = slot == Slot::Power ? volt : curr;
        // The on flag always comes last, so confirm_answer prints it as 0 or 1.
        return confirm_answer(profile, {first, second, on ? 1.0 : 0.0});
    }
    return std::nullopt;
}

std::optional<std::string> generator(Bench& bench, Slot slot, const std::string& key,
                                     const std::vector<std::pair<std::string, double>>& values, const std::string& text)
{
    // The generator this slot holds. Its confirm answer reads back both channels' outputs, then
    // both duties, separated by ';'.
    Generator& own = bench.generators[slot == Slot::Afg ? 0 : 1];
    // A missing or out-of-range channel value leaves the channel-specific keys below without
    // effect and without an error.
    GeneratorChannel* channel = channel_of(bench, slot, value_of(values, "channel"));
    if (key == "channel-setup" && channel)
        set_up_channel(*channel);
    else if (key == "period" && channel)
        channel->period = value_of(values, "period");
    else if (key == "delay" && channel)
        channel->triggerDelay = value_of(values, "delay");
    else if (key == "duty" && channel)
        channel->duty = value_of(values, "duty");
    else if (key == "duty-both")
        for (GeneratorChannel& c : own.channels)
            c.duty = value_of(values, "duty");
    else if ((key == "output-on" || key == "output-off") && channel)
        channel->output = key == "output-on";
    else if (key == "trigger")
        own.triggered = true;
    else if (key == "trigger-from-timer" || key == "trigger-from-input")
        own.triggerSource = key == "trigger-from-timer" ? "TIMer" : "EXTernal";
    else if (key == "display")
        own.displayText = text;
    else if (key == "confirm")
        return std::string(own.channels[0].output ? "1" : "0") + ";" + (own.channels[1].output ? "1" : "0") + ";" +
               number(own.channels[0].duty) + ";" + number(own.channels[1].duty);
    // Every other matched key, such as one meant for another role, is accepted with no effect and
    // no answer.
    return std::nullopt;
}

double reading(Bench& bench, const std::string& name)
{
    const Operating& now = bench.now;
    // Each reading goes through noisy(). The powers are the product of the underlying values, with
    // the noise applied to the product.
    if (name == "vin") return noisy(bench, now.vin);
    if (name == "iin") return noisy(bench, now.iin);
    if (name == "pin") return noisy(bench, now.vin * now.iin);
    if (name == "vout") return noisy(bench, now.vout);
    if (name == "iout") return noisy(bench, now.iout);
    if (name == "pout") return noisy(bench, now.vout * now.iout);
    return 0;  // the auxiliary elements are not connected
}

std::optional<std::string> meter(Bench& bench, const PlayedProfile& profile, const std::string& key)
{
    // Answers the readings named by value-order, in that order, joined by ','; an unknown name
    // reads 0.
    if (key == "read-values") {
        std::string answer;
        for (const std::string& name : profile.valueOrder)
            answer += (answer.empty() ? "" : ",") + number(reading(bench, name));
        return answer;
    }
    // The ranges in force: the top of the ladders, as the meter auto-ranges.
    for (const auto& [query, reply, top] : {std::tuple{"read-current-ranges", "current-ranges-reply", 30.0},
                                            std::tuple{"read-voltage-ranges", "voltage-ranges-reply", 1000.0}}) {
        if (key != query)
            continue;
        // The answer is built from the profile's own reply command: its literal pieces, with the
        // ladder top in place of every value. For example, a reply "{range:%f} A" gives
        // "3.000000E+01 A". Without a reply command the query answers nothing.
        for (const PlayedCommand& command : profile.commands) {
            if (command.key != reply)
                continue;
            std::string answer = command.texts[0];
            for (size_t i = 1; i < command.texts.size(); ++i)
                answer += number(top) + command.texts[i];
            return answer;
        }
    }
    return std::nullopt;
}

}  // namespace

std::variant<std::shared_ptr<const PlayedProfile>, std::string> read_played_profile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open " + path;
    auto profile = std::make_shared<PlayedProfile>();
    profile->path = path;
    std::string line;
    // Counts every physical line, blank and comment lines included, so error messages point at the
    // file's own line numbers.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The key is the first word. The rest, trimmed, is its value, and the value is empty when
        // the line has one word.
        const size_t gap = line.find_first_of(" \t");
        const std::string key = line.substr(0, gap);
        const std::string value = gap == std::string::npos ? "" : trim(line.substr(gap));
        if (key == "role") {
            profile->role = value;
        } else if (key == "identity") {
            // The manufacturer is what comes before the first comma and the model what comes after
            // it; a trailing '*' on the model is dropped.
            const size_t comma = value.find(',');
            profile->manufacturer = trim(value.substr(0, comma));
            profile->model = comma == std::string::npos ? "" : trim(value.substr(comma + 1));
            if (!profile->model.empty() && profile->model.back() == '*')
                profile->model.pop_back();
        } else if (key == "value-order") {
            std::istringstream names(value);
            for (std::string name; names >> name;)
                profile->valueOrder.push_back(name);
        } else if (key == "confirm-reply") {
            // Starts from one empty piece and opens a new piece at each {value}, so n placeholders
            // give n + 1 pieces; a later confirm-reply line replaces an earlier one.
            profile->confirmReply = {""};
            for (size_t at = 0; at < value.size();) {
                if (value.compare(at, 7, "{value}") == 0) {
                    profile->confirmReply.emplace_back();
                    at += 7;
                } else {
                    profile->confirmReply.back() += value[at++];
                }
            }
        } else if (key == "startup") {
            // Only "send" startups are kept, each as a command of a single literal and no values.
            // A received line equal to it then matches and, for every role, is accepted without
            // effect or answer.
            if (value.rfind("send ", 0) == 0)
                profile->commands.push_back({"startup", {trim(value.substr(5))}, {}});
        } else if (std::find(std::begin(commandKeys), std::end(commandKeys), key) != std::end(commandKeys)) {
            auto command = split_command(key, value);
            if (!command)
                return path + " line " + std::to_string(number) + ": unclosed placeholder";
            profile->commands.push_back(std::move(*command));
        }
    }
    // The role and the manufacturer part of identity are required; everything else may be absent.
    if (profile->role.empty() || profile->manufacturer.empty())
        return path + ": no role or no identity";
    return std::shared_ptr<const PlayedProfile>(profile);
}

std::string played_identity(const PlayedProfile& profile)
{
    // For example, manufacturer "Maker" and model "M1" give "Maker,M1,SIM0001,profile".
    return profile.manufacturer + "," + profile.model + ",SIM0001,profile";
}

std::optional<std::string> played_command(Bench& bench, Slot slot, const PlayedProfile& profile,
                                          std::string_view line)
{
    SlotState& state = slot_state(bench, slot);
    // The identification query answers with the slot's identity. *RST and *CLS are accepted
    // without effect, and both checks come before any profile command is tried.
    if (line == "*IDN?")
        return state.identity;
    if (line == "*RST" || line == "*CLS")
        return std::nullopt;
    std::vector<std::pair<std::string, double>> values;
    std::string text;
    // Commands are tried in file order and the first one that matches wins. The role picks the
    // handler, and any role other than supply, load or generator is taken as a meter.
    for (const PlayedCommand& command : profile.commands) {
        if (!matches(command, line, values, text))
            continue;
        if (profile.role == "supply" || profile.role == "load")
            return supply_or_load(bench, slot, profile, command.key, values);
        if (profile.role == "generator")
            return generator(bench, slot, command.key, values, text);
        return meter(bench, profile, command.key);
    }
    // A line that no command matches answers nothing and records Undefined header in the slot's
    // error queue.
    push_error(state.errors, ScpiError::UndefinedHeader);
    return std::nullopt;
}

}  // namespace sim
