// The side file of settle times: written line by line as points are saved,
// read back for the report.
#include "campaign/settle_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "campaign/result_files.h"
#include "campaign/settle.h"
#include "config/xml_file.h"
#include "toolkit/log.h"

namespace {

constexpr const char* SETTLED = "settled";
constexpr const char* NOT_SETTLED = "not settled";

std::string side_file_path(const std::string& dir) { return dir + "/" + SETTLE_FILE_NAME; }

}  // namespace

std::string settle_line(const std::string& dataFile, const SettleTime& time)
{
    // One tab-separated line per point, with the seconds at three decimals: ("data_0.txt", 2.5,
    // settled) gives "data_0.txt\t2.500\tsettled\n".
    return dataFile + "\t" + format_double("%.3f", time.seconds) + "\t" + (time.settled ? SETTLED : NOT_SETTLED) + "\n";
}

bool record_settle_time(const std::string& dir, const std::string& dataFile, const SettleTime& time, std::string& failure)
{
    // An empty directory means the campaign is not saved, and NaN means the point did not wait in
    // settle mode; both count as success, so nothing is logged.
    if (dir.empty() || std::isnan(time.seconds)) return true;
    // The program's own file: never through a link.
    const int fd = open(side_file_path(dir).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    // The errno text becomes the reason the caller logs.
    if (fd < 0) {
        failure = std::strerror(errno);
        return false;
    }
    const std::string line = settle_line(dataFile, time);
    // The line goes out in a single write, and anything short of its full length counts as a
    // failure.
    const bool whole = write(fd, line.data(), line.size()) == ssize_t(line.size());
    if (!whole) failure = std::strerror(errno);
    close(fd);
    return whole;
}

std::map<std::string, std::vector<SettleTime>> read_settle_times(const std::string& dir)
{
    std::map<std::string, std::vector<SettleTime>> times;
    std::ifstream file(side_file_path(dir));
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string name, seconds, verdict;
        // The verdict takes the rest of the line after the second tab, so a line with fewer than
        // two tabs is skipped.
        if (!std::getline(fields, name, '\t') || !std::getline(fields, seconds, '\t') || !std::getline(fields, verdict))
            continue;
        SettleTime time{};
        // Seconds that do not read as a number, or a verdict other than the two known words, drop
        // the line.
        if (!read_double(seconds.c_str(), time.seconds) || (verdict != SETTLED && verdict != NOT_SETTLED)) continue;
        time.settled = verdict == SETTLED;
        // Lines are appended in file order, so a name's n-th entry matches its data file's n-th
        // row.
        times[name].push_back(time);
    }
    return times;
}

void save_settle_time()
{
    const SettleOutcome outcome = last_settle_outcome();
    std::string failure;
    // With no data file in use, or with record_settle_time reporting success (which includes its
    // no-op cases), there is nothing to log.
    if (!dataFile || record_settle_time(campaignDir, data_file_in_use(), {outcome.seconds, outcome.settled}, failure))
        return;
    save_LOGf("   ERROR %s: %s", SETTLE_FILE_NAME, failure.c_str());
}
