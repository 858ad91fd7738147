// Campaigns that ended without their stop (a crash, a power cut, a kill):
// found under the bench's root directory at start-up, so that the operator
// is told and can go on with one through File > Resume campaign.
//
// A campaign directory is interrupted when it holds at least one data file
// (.dat) and its log.txt does not end the campaign's last START with a STOP
// (a resumed campaign continues the same log.txt, so a STOP of an earlier
// run does not count). A directory without log.txt counts as interrupted; one
// whose log.txt cannot be read as a regular file (a symbolic link, a FIFO, a
// directory, no permission) is not listed: nothing says it was interrupted.
//
// The search only reads: below the root (taken as configured) it follows no
// symbolic link, neither a directory nor log.txt; it goes at most
// INTERRUPTED_SEARCH_DEPTH directories down, looks at no more than
// INTERRUPTED_SEARCH_DIRECTORIES directories, does not look inside a
// campaign directory's subdirectories, and reads only the last
// INTERRUPTED_LOG_TAIL bytes of each log.txt.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

// The root's campaigns are at most this deep: root/chosen/campaign and
// two more levels of folders the operator made.
inline constexpr int INTERRUPTED_SEARCH_DEPTH = 4;
inline constexpr size_t INTERRUPTED_SEARCH_DIRECTORIES = 5000;
// A campaign's STOP is its log's last line, or close to it.
inline constexpr size_t INTERRUPTED_LOG_TAIL = 64 * 1024;

struct InterruptedCampaign {
    std::string dir;       // the campaign directory, as the root was given followed by its path
    std::time_t lastWrite; // the newest modification time of its data files and log.txt
    size_t dataFiles;      // how many data files it holds
    dev_t device = 0;      // the directory itself: one campaign found twice is offered once
    ino_t inode = 0;
};

// The interrupted campaigns under root (root itself included), newest
// first (by lastWrite, then by name). Empty when root cannot be read.
std::vector<InterruptedCampaign> find_interrupted_campaigns(const std::string& root);

// The bench's own list of the campaign directories its Starts made, one
// absolute path a line, newest last: a campaign saved outside the root is
// found there. It lives beside the bench's other files.
inline constexpr const char* CAMPAIGN_LIST_NAME = "campaigns.txt";
// What is looked at of it: its newest entries, from its last bytes only.
inline constexpr size_t CAMPAIGN_LIST_ENTRIES = 100;
inline constexpr size_t CAMPAIGN_LIST_TAIL = 64 * 1024;

// Adds a directory at the end of the list, pushed to the disk: a crash right
// after a Start still finds it. The list is created when missing; one that is
// a symbolic link or no regular file is left alone. False, with the reason.
bool remember_campaign_dir(const std::string& listPath, const std::string& dir, std::string& failure);
// From now on every Start that makes or takes up a campaign directory adds it to the list.
void keep_campaign_list(const std::string& listPath);

// The interrupted campaigns under root and those the list names, each once,
// newest first. Entries that are no longer a campaign directory where they
// were written (moved, deleted, replaced by a symbolic link, no absolute
// path) are skipped with a log line and dropped from the list, which is
// written back with its newest CAMPAIGN_LIST_ENTRIES entries, each once; a
// list longer than that is cut with a log line.
std::vector<InterruptedCampaign> find_interrupted_campaigns(const std::string& root, const std::string& listPath);

// True when the end of a campaign's log.txt shows its last START followed by
// a STOP: the text's lines are "<stamp>\t<message>".
bool log_shows_stop(const std::string& tail);
