// Command-set profiles: what the bench says to one instrument model, as data.
// The built-in models are profiles held in tables here; a lab adds its own as
// profile files (docs/profiles.md), read whole or refused whole.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

enum class ProfileRole { Supply, Load, Generator, Meter };

// The values a command can carry, by their placeholder names.
enum class CommandValue { Voltage, Current, State, Channel, Period, Delay, Duty, Element, Range, Text, Count };

// Every command a profile can give. A command is present or not; the
// repeated ones (set-up lists) are kept apart, as lists.
enum class Operation {
    SetVoltage,         // supply, load: {voltage}
    SetCurrent,         // supply, load: {current}
    Output,             // supply, load: {state} 1 on, 0 off
    OutputOn,           // supply, load: no value; generator: {channel}
    OutputOff,          // supply, load: no value; generator: {channel}
    Confirm,            // query answered by the values last sent, in their order (optional)
    Period,             // generator: {channel} {period}
    Delay,              // generator: {channel} {delay}
    Duty,               // generator: {channel} {duty}
    DutyBoth,           // generator: {duty}, both channels in one command
    Trigger,            // generator
    Display,            // generator: {text}
    TriggerFromTimer,   // generator: the first generator's trigger source
    TriggerFromInput,   // generator: the second generator's trigger source
    ReadValues,         // meter: query of the twelve values
    VoltageRange,       // meter: {element} {range}
    CurrentRange,       // meter: {element} {range}
    AutoRangeVoltage,   // meter: {element}
    AutoRangeCurrent,   // meter: {element}
    ReadCurrentRanges,  // meter: query of the input and output current ranges
    CurrentRangesReply, // meter: its reply, {range} where each number stands
    ReadVoltageRanges,  // meter: the same for the voltages
    VoltageRangesReply,
    Count
};

// One command compiled from its format: literal text and the values placed in it.
struct CommandPiece {
    std::string literal;     // sent as it is
    CommandValue value = CommandValue::Count;  // Count: no value after the literal
    std::string conversion;  // the checked printf conversion of the value, "%1.4E"
};
struct CommandFormat {
    bool present = false;
    std::vector<CommandPiece> pieces;
};

// The values a command is rendered with; those it does not use are ignored.
struct CommandValues {
    double number[size_t(CommandValue::Count)] = {};
    std::string text;
    CommandValues& set(CommandValue which, double value)
    {
        number[size_t(which)] = value;
        return *this;
    }
};

// A start-up step, after the instrument has identified itself.
struct StartupStep {
    enum Kind { Send, Log, Wait, Pause } kind = Send;
    std::string text;    // the command, the log line, or the wait's message
    double seconds = 0;  // Wait and Pause
};

// How a supply's, a load's or a generator's confirming query is answered and
// judged: "confirm-reply", "confirm-timeout" and "confirm-tolerance".
struct ConfirmReply {
    // The reply's text around its values (one piece more than the values);
    // empty: the values separated by ';' or ','.
    std::vector<std::string> literals;
    double timeoutSeconds = 0;     // 0: the port's own time-out
    double relativePercent = 0.5;  // a value held matches the one sent within this share of it
    double absolute = 0.001;       // and this much more
};
// The values a confirming query answers: a supply's current, voltage and
// output; a load's voltage, current and input; a generator's output 1,
// output 2, duty 1, duty 2.
size_t confirm_value_count(ProfileRole role);
// Reads a confirming reply as the profile's reply says; ON and OFF read as 1
// and 0. How many values were read, at most `most`; fewer when the reply
// does not match.
size_t read_confirm_reply(const ConfirmReply& reply, const char* text, double* values, size_t most);

// The twelve readings of a power-meter point.
enum class Reading { Vout, Iin, Pin, Vin, Iout, Pout, V3, V4, I3, I4, P3, P4, Count };
inline constexpr size_t READING_COUNT = size_t(Reading::Count);

struct Profile {
    std::string origin;  // "built-in" or the file's path
    ProfileRole role = ProfileRole::Supply;
    std::string name;  // the model as the operator sees it
    std::string manufacturer;
    std::string model;        // exact, or a prefix when modelPrefix
    bool modelPrefix = false;
    bool fallback = false;    // built-in only: the profile of an instrument nothing else matches
    bool untested = false;    // written from a manual, not tried on the instrument yet
    int language = 0;         // 0 SCPI ("*IDN?"), 1 the older command set ("ID?")
    std::string terminator;   // added to every command, after the port's own framing
    double voltageLimit;      // largest voltage sent; infinity when none
    double currentLimit;
    double frequencyMin;      // generator: frequencies of the period command
    double frequencyMax;
    CommandFormat commands[size_t(Operation::Count)];
    std::vector<StartupStep> startup;
    std::vector<CommandFormat> setup;              // generator: before the trigger source
    std::vector<CommandFormat> setupAfterTrigger;  // generator: after it
    std::vector<CommandFormat> channelSetup;       // generator: for each channel, {channel}
    std::vector<CommandFormat> measureSetup;       // meter: the campaign's readings
    Reading valueOrder[READING_COUNT];             // meter: the reply's fields in order
    std::string overRange;                         // meter: a reply that begins so is over range
    std::string noData;                            // meter: ... has no data yet
    std::vector<double> voltageRanges;             // meter: range ladders, ascending
    std::vector<double> currentRanges;
    ConfirmReply confirm;                          // supply, load, generator: with the "confirm" command
    Profile();
};

// Why a profile was refused: the line (0 for the whole file) and the reason.
struct ProfileError {
    int line = 0;
    std::string reason;
};

// Reads one profile from its text; origin names it. False with the first
// error when anything in it is wrong: a profile is taken whole or not at all.
bool parse_profile(const std::string& text, const std::string& origin, Profile& out, ProfileError& error);
// The same from rows already split into key and value, each with its line;
// builtIn rows may give 'fallback'. lastLine is where a missing key is reported.
using ProfileRows = std::vector<std::pair<int, std::pair<std::string, std::string>>>;
bool parse_profile_rows(const ProfileRows& rows, bool builtIn, const std::string& origin, Profile& out,
                        ProfileError& error, int lastLine);
// The line of a profile's text that gives its identity; 0 when none does.
int profile_identity_line(const std::string& text);

// Profile files are at most this large.
inline constexpr size_t PROFILE_FILE_LIMIT = 1 << 20;

// The profiles the bench knows: the built-in ones, then those loaded from
// files. Loading replaces the file profiles with those of the directories'
// "*.profile" files (each whole or refused: "   ERROR Profile <path> line <n>:
// <reason>" in the log); two profiles of one identity are both refused.
void load_profiles(const std::vector<std::string>& directories);
// Where profiles are looked for: the bench's root directory, then the installed share folder.
std::vector<std::string> profile_directories();
// Loads the profiles of those directories unless they were the last ones loaded.
void refresh_profiles();
// Every profile known, built-in first.
std::vector<const Profile*> known_profiles();
// The refusals of the last load, as logged.
const std::vector<std::string>& refused_profiles();

// The profile for an identity: the file or built-in profile whose identity
// matches (an exact model before a model prefix, the longer prefix first),
// else the role's built-in fallback.
const Profile& profile_for(ProfileRole role, const char* manufacturer, const char* model);
// The role's built-in fallback profile.
const Profile& fallback_profile(ProfileRole role);
// A known profile by its name and role, null when there is none.
const Profile* profile_named(ProfileRole role, const std::string& name);
const char* role_name(ProfileRole role);

// Renders a command with its values; the profile's terminator follows.
std::string render_command(const Profile& profile, const CommandFormat& format, const CommandValues& values);

// The role of a bench slot: POWER supply, LOAD load, AFG and AFG_2 generators, PM meter.
ProfileRole slot_role(int slotIndex);
// The profile a slot speaks with: its role's fallback until a connection chose one.
const Profile& slot_profile(int slotIndex);
// The operator's choice for a slot (the PORT dialog): a profile name, or
// empty to let the identity choose at the next connection.
void pick_slot_profile(int slotIndex, const std::string& name);
const std::string& picked_slot_profile(int slotIndex);
// Chooses the slot's profile after identification: the pick when it names a
// known profile of the slot's role, else the identity's. A profile from a
// file is named in the log: "  PROFILE <name> (<file>)".
const Profile& choose_slot_profile(int slotIndex);
// Back to the fallback, before a connection.
void reset_slot_profile(int slotIndex);

// Sends one of the slot profile's commands with its values; nothing when the
// profile has no such command (0). The write status otherwise.
int send_profile_command(int slotIndex, Operation operation, const CommandValues& values = {});
int send_profile_format(int slotIndex, const CommandFormat& format, const CommandValues& values = {});
// Runs the slot profile's start-up steps: commands, log lines, waits.
void run_startup_steps(int slotIndex);
// A supply's or a load's voltage and current, in the order the instrument
// takes them, then its output or input, on (state 1) or off, by the
// profile's own command ("output" with the state, or "output-on" /
// "output-off"), recorded as told. A setting not finite or beyond the
// profile's limit is not sent ("   ERROR <SLOT> <quantity>(<value>) beyond
// the profile's limit <limit>, not sent"), and the output is then not
// switched on; off always goes out.
enum class SettingOrder { CurrentFirst, VoltageFirst };
void send_source_settings(int slotIndex, SettingOrder order, double volt, double curr, int state);
// The text of one of the slot profile's commands (a query), terminator
// included; empty when the profile has no such command.
std::string slot_command_text(int slotIndex, Operation operation, const CommandValues& values = {});
// A reply format as a scanf-like pattern: each value becomes "%lf".
std::string reply_pattern(const CommandFormat& format);
