// One of benchsim's command interpreters (FUZZ_INTERPRETER names it) on any
// bytes: the input is a session of program lines, one per line, played on a
// fresh bench so that settings reach the queries after them. An answer is one
// line: it never holds the line feed that ends it on the wire.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/bench.h"
#include "sim/control.h"
#include "sim/meter.h"

namespace {

enum class Interpreter { Supply, Load, Generator, Meter, Control };

constexpr Interpreter FUZZED = Interpreter::FUZZ_INTERPRETER;

// The first byte picks what the bench is made of: the load's dialect, the
// generator played, the meter's variant and its settling answers.
struct Choice {
    sim::Slot slot;
    sim::BenchSetup setup;
};

Choice choose(uint8_t byte)
{
    Choice choice{sim::Slot::Power, sim::default_setup()};
    choice.setup.noise = 0;
    switch (FUZZED) {
    case Interpreter::Supply: choice.slot = sim::Slot::Power; break;
    case Interpreter::Load:
        choice.slot = sim::Slot::Load;
        choice.setup.loadDialect = byte & 1;
        choice.setup.identities[sim::slot_index(sim::Slot::Load)] =
            sim::default_load_identity(choice.setup.loadDialect, "");
        break;
    case Interpreter::Generator: choice.slot = byte & 1 ? sim::Slot::Afg2 : sim::Slot::Afg; break;
    case Interpreter::Meter:
        choice.slot = sim::Slot::Pm;
        choice.setup.identities[sim::slot_index(sim::Slot::Pm)] =
            sim::default_meter_identity(byte & 1 ? sim::svModel : "760401");
        choice.setup.nodataAfterRange = byte >> 1 & 3;
        break;
    case Interpreter::Control: break;
    }
    return choice;
}

void check_one_line(std::string_view answer)
{
    if (answer.find('\n') != std::string_view::npos) __builtin_trap();
}

std::optional<std::string> drop(sim::Slot) { return std::nullopt; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    Choice choice = choose(data[0]);
    sim::Bench bench = sim::make_bench(choice.setup);
    std::string_view session(reinterpret_cast<const char*>(data + 1), size - 1);
    double time = 0;
    while (!session.empty()) {
        const size_t end = session.find('\n');
        const std::string_view line = session.substr(0, end);
        session = end == std::string_view::npos ? std::string_view() : session.substr(end + 1);
        time += 0.05;
        if (FUZZED == Interpreter::Control) {
            check_one_line(sim::control_command(bench, line, time, drop));
        } else if (auto answer = sim::bench_command(bench, choice.slot, line, time)) {
            check_one_line(*answer);
        }
    }
    if (FUZZED == Interpreter::Control) check_one_line(sim::bench_state(bench, time));
    return 0;
}
