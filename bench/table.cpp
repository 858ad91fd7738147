/*
 * Turns benchmark samples into table figures and formats each row that a benchmark program prints.
 * It also reads the --cpus option and binds threads to CPUs. Samples are sorted and indexed for
 * the median and the 99th percentile. The text helpers turn seconds and ratios into the column
 * strings that print_row writes tab-separated.
 */
#include "bench/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Figures figures_of(std::vector<double> samples)
{
    // An empty sample set gives NaN figures, which time_text prints as "n/a".
    if (samples.empty()) return {NAN, NAN, 0};
    std::sort(samples.begin(), samples.end());
    const size_t last = samples.size() - 1;
    // Median is element last/2, the lower middle for an even count. p99 is element
    // ceil(0.99·last), capped at last. With 8 samples (last 7), the median is element 3 and p99 is
    // element ceil(6.93)=7, the largest.
    return {samples[last / 2], samples[std::min(last, size_t(std::ceil(0.99 * double(last))))], samples.size()};
}

Pinning pinning_from(int argc, char** argv, std::vector<std::string>& rest)
{
    Pinning pinning;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cpus") == 0 && i + 1 < argc) {
            // The pair is consumed whether or not it parses. A number sscanf cannot read keeps its
            // default of 0. A trailing "--cpus" with no value goes into `rest`.
            std::sscanf(argv[++i], "%d,%d", &pinning.sim, &pinning.client);
            continue;
        }
        rest.emplace_back(argv[i]);
    }
    return pinning;
}

std::string pinning_text(const Pinning& pinning)
{
    return std::to_string(pinning.sim) + "/" + std::to_string(pinning.client);
}

bool pin_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // A pid of 0 names the calling thread.
    if (sched_setaffinity(0, sizeof set, &set) == 0) return true;
    std::fprintf(stderr, "cannot pin to CPU %d\n", cpu);
    return false;
}

void print_row(const Row& row)
{
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", row.measure.c_str(), row.pinning.c_str(), row.median.c_str(),
                row.p99.c_str(), row.floor.c_str(), row.ratio.c_str(), row.goal.c_str(), row.met.c_str());
    // Flushed at once, so that a reader on a pipe gets each row as soon as it is printed.
    std::fflush(stdout);
}

std::string time_text(double seconds)
{
    char text[32];
    // Unit by size: 7.6e-6 gives "7.6 µs", 0.00312 gives "3.12 ms", and 0.182 gives "182.00 ms".
    if (!std::isfinite(seconds))
        std::snprintf(text, sizeof text, "n/a");
    else if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.1f µs", seconds * 1e6);
    else if (seconds < 1)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string ratio_text(double ratio)
{
    char text[32];
    // A non-finite ratio prints "n/a"; the unused argument is ignored by snprintf.
    std::snprintf(text, sizeof text, std::isfinite(ratio) ? "%.2fx" : "n/a", ratio);
    return text;
}

std::string verdict(bool met) { return met ? "yes" : "NO"; }
