// The activity log: the LOG panel, velmora.log and the campaign's log.txt.
#include <cstdarg>
#include <cstring>

#include "model/bench.h"
#include "model/log_stamp.h"
#include "toolkit/controls.h"
#include "toolkit/log.h"

int verboseLog = 0;
FILE* logFile = nullptr;
FILE* campaignLogFile = nullptr;

namespace {

constexpr size_t LOG_LINE_SIZE = 255;

void write_line(FILE* file, const std::string& stamp, const char* message)
{
    if (!file) return;
    std::fputs(stamp.c_str(), file);
    std::fputs(message, file);
    std::fputc('\n', file);
    std::fflush(file);
}

// The error line last written and how many times it came again since: an
// error repeated at every iteration of a loop is written once, then counted.
constexpr const char* ERROR_LINE = "   ERROR";

struct Repeats {
    std::string line;
    bool any = false;
    long count = 0;
};
Repeats repeats;

void write_message(const char* message)
{
    SetCtrlVal(benchConfig.panels[LOG].handle, LOG_TEXT, (std::string("\n") + message).c_str());
    const std::string stamp = log_stamp_now();  // one reading for both files
    write_line(logFile, stamp, message);
    write_line(campaignLogFile, stamp, message);
}

}  // namespace

int save_LOG(const char* message)
{
    if (!message) message = "";
    if (repeats.any && repeats.line == message) {
        ++repeats.count;
        return 0;
    }
    flush_log_repeats();
    write_message(message);
    repeats.line = message;
    repeats.any = std::strncmp(message, ERROR_LINE, std::strlen(ERROR_LINE)) == 0;
    return 0;
}

void flush_log_repeats()
{
    const long count = repeats.count;
    repeats = {};
    if (count == 0) return;
    char summary[64];
    std::snprintf(summary, sizeof summary, "   (repeated %ld times)", count);
    write_message(summary);
}

int test_LOG(int status) { return save_LOG(status ? "  FAIL" : "  OK"); }

int save_LOGf(const char* format, ...)
{
    char line[LOG_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return save_LOG(line);
}
