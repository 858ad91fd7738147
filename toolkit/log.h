// The activity log: every step and failure of the program is one line, shown
// on the LOG panel and appended with a time stamp to velmora.log (and, while a
// campaign is saved, to its log.txt).
#pragma once

#include <cstdio>
#include <string>

extern int verboseLog;             // 1 adds the instrument trace lines
extern FILE* logFile;              // velmora.log, open from start-up to shutdown
extern FILE* campaignLogFile;      // log.txt of the running campaign, or null

// Shows the message on the LOG panel and writes it, stamped, to the open log files.
// The message is written exactly as given: a percent sign in it is text.
// An error line ("   ERROR ...") equal to the one before it is not written
// again but counted: a loop that fails at every turn names its fault once.
// The count comes out as "   (repeated N times)" (N further times) before
// the next different message, or at flush_log_repeats. Every other message
// is written as it comes, repeated or not: the sequences the program logs
// (an identification, the power meter's ranges) keep their every line.
int save_LOG(const char* message);
// Writes the count of the last message's repeats, if any, and starts afresh:
// the next message is written whatever it is (at the end of a campaign and
// before a log file is closed).
void flush_log_repeats();
// Logs "  FAIL" for a non-zero status, "  OK" for 0.
int test_LOG(int status);

// Formats a line (255 characters at most) and logs it with save_LOG.
int save_LOGf(const char* format, ...) __attribute__((format(printf, 1, 2)));
