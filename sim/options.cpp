/*
 * Turns the command line and an optional bench file into one Options value for the simulator. Each
 * setting is an entry in a name table (valueOptions, modelKeys, benchKeys, slotKeys). The entry's
 * setter parses and range-checks the text, writes its field, and returns false to reject it; the
 * caller turns that false into an error message. parse_command_line starts from default_setup and
 * applies arguments in order. It reads the bench file only after every argument, so bench file
 * values replace command-line ones wherever --bench appears. fill_identities runs last because the
 * default load and meter identities depend on settings made earlier.
 */
#include "sim/options.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace sim {

// Option names are looked up verbatim after the two dashes, so the model settings keep their
// underscores on the command line (--thermal_tau), while the value options use dashes
// (--load-dialect).
const std::string_view usageText =
    "usage: benchsim [options]\n"
    "  --transport socket|vxi11|pty   how every instrument is reached (default socket)\n"
    "  --slots POWER,LOAD,AFG,AFG_2,PM which instruments exist (default all five)\n"
    "  --bench FILE                   bench file, see sim/README.md\n"
    "  --load-dialect 0|1             load command set: 0 SCPI (*IDN?), 1 older (ID?, VSET...)\n"
    "  --load-maker TEXT              maker the load names in its identity\n"
    "  --pm-model TEXT                power meter model (760304-04-SV takes U/I items)\n"
    "  --seed N                       noise seed (default 1)\n"
    "  --noise REL                    relative noise of every reading (default 0.0002)\n"
    "  --tau SECONDS                  converter time constant (default 0: settles at once)\n"
    "  --thermal_tau SECONDS          time constant of the losses' warming (default 0: none)\n"
    "  --thermal_resistance K_PER_W   temperature rise per watt of loss (default 20)\n"
    "  --sink_tau SECONDS             a heatsink's slower pole under thermal_tau (default 0: one pole)\n"
    "  --sink_share FRACTION          the heatsink's share of thermal_resistance (default 0.5)\n"
    "  --update_interval SECONDS      power meter update interval (default 0: every answer fresh)\n"
    "  --later_update_interval SECONDS the meter's update interval from --interval_changes_at on\n"
    "  --interval_changes_at SECONDS  model seconds after the meter's first reading that it changes (default 0: never)\n"
    "  --speed FACTOR                 model seconds per real second (default 1)\n"
    "  --transcript FILE              one line per command received\n"
    "  --control                      open the control socket\n"
    "  --strict                       each instrument answers only the queries the bench names\n"
    "  --vxi11-base ADDRESS           first loopback address for VXI-11 (default 127.0.0.2)\n"
    "  --help\n";

namespace {

using Setter = std::function<bool(Options&, std::string_view)>;

// Its setter returns false when it rejects the text, and the caller then stops with a "bad value"
// error.
struct Key {
    std::string_view name;
    Setter set;
};

// Succeeds only when the whole text is consumed: with an int target, "12" passes but "12abc",
// "1.5", " 12" and "" all fail.
template <class T>
bool parse_value(std::string_view text, T& out)
{
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && ptr == text.data() + text.size();
}

// Also drops a trailing carriage return, so a bench file with CRLF line ends reads like one with
// LF.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Exact, case-sensitive match: "Socket" is rejected.
std::optional<Transport> parse_transport(std::string_view text)
{
    if (text == "socket")
        return Transport::Socket;
    if (text == "vxi11")
        return Transport::Vxi11;
    if (text == "pty")
        return Transport::Pty;
    return std::nullopt;
}

// LF, CR, or a character code 1 to 255.
std::optional<char> parse_termchar(std::string_view text)
{
    if (text == "LF")
        return '\n';
    if (text == "CR")
        return '\r';
    // Code 0 is rejected, and "10" gives the same character as "LF".
    int code = 0;
    if (parse_value(text, code) && code > 0 && code < 256)
        return static_cast<char>(code);
    return std::nullopt;
}

// Only "0" or "1" are accepted, and on any other text the field is left unchanged.
bool set_flag(bool& field, std::string_view text)
{
    int value = 0;
    if (!parse_value(text, value) || (value != 0 && value != 1))
        return false;
    field = value == 1;
    return true;
}

// Takes an accessor function rather than a member pointer so one helper can reach nested fields;
// captureless lambdas convert to it. Values below low are rejected: the default 0 forbids
// negatives, speed's 1e-3 forbids zero, and load_knee_voltage's 1e-6 keeps it positive.
Setter double_field(double& (*field)(Options&), double low = 0.0)
{
    return [field, low](Options& o, std::string_view text) {
        double value = 0;
        if (!parse_value(text, value) || value < low)
            return false;
        field(o) = value;
        return true;
    };
}

// The value is parsed straight into the field, and anything other than 0 or 1 makes the whole
// parse fail.
bool set_dialect(Options& o, std::string_view text)
{
    return parse_value(text, o.setup.loadDialect) && (o.setup.loadDialect == 0 || o.setup.loadDialect == 1);
}

bool set_seed(Options& o, std::string_view text) { return parse_value(text, o.setup.seed); }

// Clears every presence flag first, so exactly the listed slots end up present. "POWER, LOAD": the
// first comma at 5 gives "POWER", then find returns npos, min clamps it to 11, and " LOAD" trims
// to "LOAD". Because the loop runs while start <= size, a trailing comma yields one more, empty
// name. Any unknown name fails the whole value.
bool set_slots(Options& o, std::string_view text)
{
    o.setup.present.fill(false);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = std::min(text.find(',', start), text.size());
        auto slot = slot_from_name(trim(text.substr(start, comma - start)));
        if (!slot)
            return false;
        o.setup.present[slot_index(*slot)] = true;
        start = comma + 1;
    }
    return true;
}

// An empty path is rejected.
bool set_transcript(Options& o, std::string_view v)
{
    o.transcriptPath = v;
    return !v.empty();
}

// An empty address is rejected.
bool set_vxi11_base(Options& o, std::string_view v)
{
    o.vxi11Base = v;
    return !v.empty();
}

// The bench file's [BENCH] section.
const std::array benchKeys{
    Key{"slots", set_slots},
    Key{"transcript", set_transcript},
    Key{"control", [](Options& o, std::string_view v) { return set_flag(o.control, v); }},
    Key{"vxi11_base", set_vxi11_base},
    Key{"strict", [](Options& o, std::string_view v) { return set_flag(o.setup.strict, v); }},
};

// Settings the command line and the bench file's [MODEL] section share.
const std::array modelKeys{
    Key{"seed", set_seed},
    Key{"noise", double_field([](Options& o) -> double& { return o.setup.noise; })},
    Key{"tau", double_field([](Options& o) -> double& { return o.setup.params.tau; })},
    Key{"thermal_tau", double_field([](Options& o) -> double& { return o.setup.params.thermalTau; })},
    Key{"thermal_resistance", double_field([](Options& o) -> double& { return o.setup.params.thermalResistance; })},
    Key{"sink_tau", double_field([](Options& o) -> double& { return o.setup.params.sinkTau; })},
    Key{"sink_share",
        [](Options& o, std::string_view v) {
            // The share must lie in 0 to 1 inclusive.
            double& share = o.setup.params.sinkShare;
            return parse_value(v, share) && share >= 0 && share <= 1;
        }},
    Key{"update_interval", double_field([](Options& o) -> double& { return o.setup.updateInterval; })},
    Key{"later_update_interval", double_field([](Options& o) -> double& { return o.setup.laterUpdateInterval; })},
    Key{"interval_changes_at", double_field([](Options& o) -> double& { return o.setup.intervalChangesAt; })},
    Key{"speed", double_field([](Options& o) -> double& { return o.setup.speed; }, 1e-3)},
    Key{"phase_resistance", double_field([](Options& o) -> double& { return o.setup.params.phaseResistance; })},
    Key{"board_resistance", double_field([](Options& o) -> double& { return o.setup.params.boardResistance; })},
    Key{"switching_time", double_field([](Options& o) -> double& { return o.setup.params.switchingTime; })},
    Key{"drive_charge", double_field([](Options& o) -> double& { return o.setup.params.driveCharge; })},
    Key{"quiescent_current", double_field([](Options& o) -> double& { return o.setup.params.quiescentCurrent; })},
    Key{"load_knee_voltage", double_field([](Options& o) -> double& { return o.setup.params.loadKneeVoltage; }, 1e-6)},
    Key{"load_max_current", double_field([](Options& o) -> double& { return o.setup.params.loadMaxCurrent; })},
};

using SlotSetter = std::function<bool(Options&, Slot, std::string_view)>;

// Keys with no `only` may appear in any instrument's section.
struct SlotKey {
    std::string_view name;
    SlotSetter set;
    std::optional<Slot> only;  // a key of one instrument
};

const std::array slotKeys{
    SlotKey{"present", [](Options& o, Slot s, std::string_view v) { return set_flag(o.setup.present[slot_index(s)], v); }, {}},
    SlotKey{"transport",
            [](Options& o, Slot s, std::string_view v) {
                auto t = parse_transport(v);
                if (t)
                    o.slots[slot_index(s)].transport = *t;
                return t.has_value();
            }, {}},
    SlotKey{"termchar",
            [](Options& o, Slot s, std::string_view v) {
                auto c = parse_termchar(v);
                if (c)
                    o.slots[slot_index(s)].termchar = *c;
                return c.has_value();
            }, {}},
    SlotKey{"identity", [](Options& o, Slot s, std::string_view v) { o.slots[slot_index(s)].identity = v; return !v.empty(); }, {}},
    SlotKey{"silent", [](Options& o, Slot s, std::string_view v) { return set_flag(o.setup.faults[slot_index(s)].silent, v); }, {}},
    SlotKey{"garbage", [](Options& o, Slot s, std::string_view v) { return set_flag(o.setup.faults[slot_index(s)].garbage, v); }, {}},
    SlotKey{"delay_ms",
            [](Options& o, Slot s, std::string_view v) {
                // A negative delay is rejected.
                int& delay = o.setup.faults[slot_index(s)].delayMs;
                return parse_value(v, delay) && delay >= 0;
            }, {}},
    SlotKey{"profile",
            [](Options& o, Slot s, std::string_view v) {
                // The read gives either a profile or an error message. On error the message goes
                // to stderr and the slot's profile is left as it was.
                auto read = read_played_profile(std::string(v));
                if (auto* played = std::get_if<std::shared_ptr<const PlayedProfile>>(&read))
                    o.setup.played[slot_index(s)] = *played;
                else
                    std::fprintf(stderr, "benchsim: %s\n", std::get<std::string>(read).c_str());
                // Success is judged by whether the slot holds a profile after this line.
                return o.setup.played[slot_index(s)] != nullptr;
            }, {}},
    SlotKey{"dialect", [](Options& o, Slot, std::string_view v) { return set_dialect(o, v); }, Slot::Load},
    SlotKey{"maker", [](Options& o, Slot, std::string_view v) { o.loadMaker = v; return true; }, Slot::Load},
    SlotKey{"model", [](Options& o, Slot, std::string_view v) { o.meterModel = v; return !v.empty(); }, Slot::Pm},
    SlotKey{"overrange",
            [](Options& o, Slot, std::string_view v) { return parse_value(v, o.setup.forcedOverrange) && o.setup.forcedOverrange >= 0; },
            Slot::Pm},
    SlotKey{"nodata",
            [](Options& o, Slot, std::string_view v) { return parse_value(v, o.setup.forcedNodata) && o.setup.forcedNodata >= 0; },
            Slot::Pm},
    SlotKey{"nodata_after_range",
            [](Options& o, Slot, std::string_view v) {
                // The count must not be negative.
                return parse_value(v, o.setup.nodataAfterRange) && o.setup.nodataAfterRange >= 0;
            }, Slot::Pm},
};

// Command-line options that take a value, by name without the dashes.
const std::array<Key, 8> valueOptions{
    Key{"transport",
        [](Options& o, std::string_view v) {
            // Sets every slot's transport at once. On a bad name, value_or leaves each slot
            // unchanged and false is returned. A per-slot transport in the bench file still
            // overrides this, because the file is applied later.
            auto t = parse_transport(v);
            for (SlotOptions& slot : o.slots)
                slot.transport = t.value_or(slot.transport);
            return t.has_value();
        }},
    Key{"slots", set_slots},
    Key{"load-dialect", set_dialect},
    Key{"load-maker", [](Options& o, std::string_view v) { o.loadMaker = v; return true; }},
    Key{"pm-model", [](Options& o, std::string_view v) { o.meterModel = v; return !v.empty(); }},
    Key{"transcript", set_transcript},
    Key{"vxi11-base", set_vxi11_base},
    Key{"bench", [](Options&, std::string_view v) { return !v.empty(); }},  // read once the rest is set
};

// Linear search with an exact name match, and the first match wins. The return type is a pointer
// to the table's element type, so the same search serves Key and SlotKey tables; nullptr means the
// name is absent.
template <class Table>
auto find_key(const Table& table, std::string_view name) -> decltype(&table[0])
{
    for (const auto& key : table)
        if (key.name == name)
            return &key;
    return nullptr;
}

// A file that cannot be opened leaves `in` failed and not at end of file, so ok is false. An empty
// file reads as empty text with ok true.
std::string read_file(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return text.str();
}

// Each slot's identity comes from the first source that has one: an identity set for that slot,
// then the played profile's identity, then the default. The load default is built from dialect and
// maker, and the meter default from the model.
void fill_identities(Options& o)
{
    BenchSetup defaults = default_setup();
    defaults.identities[slot_index(Slot::Load)] = default_load_identity(o.setup.loadDialect, o.loadMaker);
    defaults.identities[slot_index(Slot::Pm)] = default_meter_identity(o.meterModel);
    for (Slot slot : allSlots) {
        const std::string& own = o.slots[slot_index(slot)].identity;
        const auto& played = o.setup.played[slot_index(slot)];
        const std::string fallback = played ? played_identity(*played) : defaults.identities[slot_index(slot)];
        o.setup.identities[slot_index(slot)] = own.empty() ? fallback : own;
    }
}

}  // namespace

// Reads arguments in order and returns the first error as a string. --help only sets a flag, so
// later arguments are still checked.
std::variant<Options, std::string> parse_command_line(int argc, const char* const* argv)
{
    Options options;
    options.setup = default_setup();
    // Replaces default_setup's noise with the command-line default that the usage text names.
    options.setup.noise = 0.0002;
    std::string benchPath;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help") {
            options.help = true;
            continue;
        }
        if (arg == "--control") {
            options.control = true;
            continue;
        }
        if (arg == "--strict") {
            options.setup.strict = true;
            continue;
        }
        // The three flags that take no value are matched before this, so any other word must be a
        // --name option.
        if (!arg.starts_with("--"))
            return "unexpected argument " + std::string(arg);
        std::string_view name = arg.substr(2);
        const Key* key = find_key(valueOptions, name);
        const Key* model = key ? nullptr : find_key(modelKeys, name);
        if (!key && !model)
            return "unknown option " + std::string(arg);
        // A value option given as the last argument has nothing to read.
        if (i + 1 >= argc)
            return "option " + std::string(arg) + " needs a value";
        std::string_view value = argv[++i];
        if (!(key ? key->set : model->set)(options, value))
            return "bad value for " + std::string(arg) + ": " + std::string(value);
        // Only the path is kept here; with several --bench options the last one wins.
        if (name == "bench")
            benchPath = value;
    }
    // Applied after every argument so that file settings take precedence over the command line.
    if (!benchPath.empty()) {
        bool ok = false;
        std::string text = read_file(benchPath, ok);
        if (!ok)
            return "cannot read bench file " + benchPath;
        if (auto error = apply_bench_file(options, text))
            return benchPath + ":" + *error;
    }
    // Runs after the bench file, since the file may set identities, profiles, dialect or model.
    fill_identities(options);
    return options;
}

// Returns nothing on success, or the first error prefixed with its line number. Settings are
// written as lines are read, so lines before an error have already changed options.
std::optional<std::string> apply_bench_file(Options& options, std::string_view text)
{
    std::optional<Slot> slot;
    bool modelSection = false, benchSection = false;
    int number = 0;
    std::istringstream lines{std::string(text)};
    std::string raw;
    while (std::getline(lines, raw)) {
        // Counts every line, blank and comment lines included, so error numbers match the file.
        ++number;
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        const std::string where = std::to_string(number) + ": ";
        // Section names are compared without trimming inside the brackets and are case-sensitive.
        // A line with only an opening bracket falls through to key parsing and fails there.
        if (line.front() == '[' && line.back() == ']') {
            std::string_view section = line.substr(1, line.size() - 2);
            modelSection = section == "MODEL";
            benchSection = section == "BENCH";
            slot = slot_from_name(section);
            if (!modelSection && !benchSection && !slot)
                return where + "unknown section [" + std::string(section) + "]";
            continue;
        }
        // Splits at the first '=', so the value may itself contain '='.
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return where + "expected key = value";
        std::string_view name = trim(line.substr(0, equals));
        std::string_view value = trim(line.substr(equals + 1));
        bool ok = false;
        if (modelSection || benchSection) {
            const Key* key = modelSection ? find_key(modelKeys, name) : find_key(benchKeys, name);
            if (!key)
                return where + "unknown key " + std::string(name) + (modelSection ? " in [MODEL]" : " in [BENCH]");
            ok = key->set(options, value);
        } else if (slot) {
            const SlotKey* key = find_key(slotKeys, name);
            // A key limited to another instrument is reported as unknown in this section.
            if (!key || (key->only && *key->only != *slot))
                return where + "unknown key " + std::string(name) + " in [" + std::string(slot_name(*slot)) + "]";
            ok = key->set(options, *slot, value);
        } else {
            // A key = value line before any section header is an error.
            return where + "key outside a section";
        }
        if (!ok)
            return where + "bad value for " + std::string(name) + ": " + std::string(value);
    }
    return std::nullopt;
}

}  // namespace sim
