// Reading the resume plan of a campaign directory with many input-voltage
// steps and no data file yet: the layout of every step and the look at each
// step's file, the cost before the first resumed point. Rows of the
// benchmark table (bench/table.h): 29,000 and 290,000 steps; the goal is a
// cost linear in the steps (ten times the steps, at most fifteen times the time).
//
//   bench_resume_plan
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/table.h"
#include "campaign/result_files.h"
#include "campaign/resume.h"
#include "config/setpoint_file.h"
#include "model/bench.h"
#include "toolkit/toolkit.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RUNS = 5;

// A campaign directory of that many input-voltage steps (1 V apart), with its
// consigne.xml and nothing measured yet.
fs::path campaign_of(const fs::path& root, long steps)
{
    const fs::path dir = root / ("steps_" + std::to_string(steps));
    fs::create_directories(dir);
    Consigne c{};
    c.FREQ = 1e5, c.PHASE = 1, c.NB_CYCLE = 1, c.Mode_Iout = MODE_IOUT;
    c.Vin_START = 1, c.Vin_STOP = double(steps), c.Vin_STEP = 1;
    c.Vout_START = c.Vout_STOP = 5, c.Vout_STEP = 1;
    c.Pout_START = c.Pout_STOP = 1, c.Pout_STEP = 1;
    consigne = c;
    save_consigne_xml((dir / "consigne.xml").c_str());
    return dir;
}

Figures time_of_plan(const fs::path& dir)
{
    std::vector<double> samples;
    for (int run = 0; run < RUNS; ++run) {
        ResumePlan plan;
        std::string failure;
        const auto start = Clock::now();
        if (read_resume_plan(dir.string(), benchConfig, plan, failure) != 0) std::fprintf(stderr, "%s\n", failure.c_str());
        samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        release_campaign_dir();
    }
    return figures_of(samples);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!InitCVIRTE(argc, argv)) return 1;
    const fs::path root = fs::temp_directory_path() / ("tv_bench_resume_" + std::to_string(getpid()));
    const Figures small = time_of_plan(campaign_of(root, 29000));
    const Figures large = time_of_plan(campaign_of(root, 290000));
    fs::remove_all(root);
    const double ratio = large.median / small.median;
    print_row({"resume plan of 29,000 input-voltage steps (" + std::to_string(RUNS) + " runs)", "–/–",
               time_text(small.median), time_text(small.p99), "", "", "", ""});
    print_row({"resume plan of 290,000 input-voltage steps (" + std::to_string(RUNS) + " runs)", "–/–",
               time_text(large.median), time_text(large.p99), time_text(small.median) + " (29,000 steps)",
               ratio_text(ratio), "linear: ≤ 15x for 10x the steps", verdict(ratio <= 15)});
    return 0;
}
