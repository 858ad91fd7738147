/*
 * Finds campaign directories whose run stopped without its STOP message. Such a directory holds at
 * least one regular ".dat" file, and its "log.txt" is either missing or has a tail whose last
 * START or STOP is not a STOP. Directories come from two places: a depth-first walk under a root,
 * bounded in depth and in directories opened, and a list file to which keep_campaign_list appends
 * each started campaign's directory. Below the root, each level is opened relative to its parent
 * without following symbolic links. The list is pruned of entries that are gone and rewritten
 * through a renamed file, and both results are merged by device and inode and sorted newest first.
 */
#include "campaign/interrupted.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "campaign/campaign_run.h"
#include "campaign/result_files.h"
#include "toolkit/disk_sync.h"
#include "toolkit/log.h"

namespace {

constexpr const char* LOG_NAME = "log.txt";
constexpr std::string_view DATA_EXTENSION = ".dat";
constexpr std::string_view START_MESSAGE = "START";
constexpr std::string_view STOP_MESSAGE = "STOP";

// A directory opened where it lies, never through a symbolic link.
int open_directory_at(int parent, const char* name)
{
    // O_NOFOLLOW makes the open fail on a link instead of entering its target.
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The end of a file, at most `limit` bytes (`cut` set when there was more);
// false when it is missing (`missing` set) or is no regular file to read.
// The file is opened where it lies, never through a symbolic link.
bool read_tail(int dir, const char* name, size_t limit, std::string& tail, bool& missing, bool& cut,
               std::time_t& modified)
{
    missing = false;
    cut = false;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG check then
    // rejects it.
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing; any other failure, a refused link included, is simply
        // unreadable.
        missing = errno == ENOENT;
        return false;
    }
    struct stat status;
    bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (read) {
        modified = status.st_mtime;
        const off_t size = status.st_size;
        cut = size > off_t(limit);
        // Example: a 10000-byte file with a limit of 4096 is read from offset 5904, and cut is
        // set.
        const off_t from = cut ? size - off_t(limit) : 0;
        tail.resize(size_t(size - from));
        size_t got = 0;
        while (read && got < tail.size()) {
            const ssize_t n = pread(fd, tail.data() + got, tail.size() - got, from + off_t(got));
            // EINTR retries. A zero read means the file shrank meanwhile and keeps what was read
            // as a success; a negative read fails the whole read.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) read = n == 0;  // a file cut short meanwhile keeps what was read
            if (n <= 0) break;
            got += size_t(n);
        }
        tail.resize(got);
    }
    close(fd);
    return read;
}

bool newest_first(const InterruptedCampaign& a, const InterruptedCampaign& b)
{
    // Equal write times fall back to the path in descending order, so the order does not depend on
    // the walk.
    return a.lastWrite != b.lastWrite ? a.lastWrite > b.lastWrite : a.dir > b.dir;
}

bool is_data_file_name(std::string_view name)
{
    // A name that is only ".dat" does not count.
    return name.size() > DATA_EXTENSION.size() && name.ends_with(DATA_EXTENSION);
}

struct Search {
    std::vector<InterruptedCampaign> found;
    // One budget for the whole walk, spent per subdirectory it tries to open; the root costs
    // nothing.
    size_t directoriesLeft = INTERRUPTED_SEARCH_DIRECTORIES;
};

// Reads a directory's entries: its data files counted into the campaign, the
// names of its subdirectories kept when asked for.
void read_entries(DIR* listing, InterruptedCampaign& campaign, std::vector<std::string>* subdirectories)
{
    // The directory's own device and inode identify it whatever path reached it; the two searches
    // are merged by them.
    struct stat own;
    if (fstat(dirfd(listing), &own) == 0) {
        campaign.device = own.st_dev;
        campaign.inode = own.st_ino;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status;
        // AT_SYMLINK_NOFOLLOW makes a link count as neither a data file nor a subdirectory; an
        // entry that vanished after readdir is skipped.
        if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode) && is_data_file_name(name)) {
            ++campaign.dataFiles;
            campaign.lastWrite = std::max(campaign.lastWrite, status.st_mtime);
        } else if (S_ISDIR(status.st_mode) && subdirectories) {
            subdirectories->emplace_back(name);
        }
    }
}

// A campaign directory whose data files are counted: was it interrupted?
bool interrupted(int dir, InterruptedCampaign& campaign)
{
    std::string tail;
    bool missing = false, cut = false;
    std::time_t logWrite = 0;
    // Only the log's last INTERRUPTED_LOG_TAIL bytes are read, and its modification time also
    // counts as the campaign's latest write.
    const bool read = read_tail(dir, LOG_NAME, INTERRUPTED_LOG_TAIL, tail, missing, cut, logWrite);
    campaign.lastWrite = std::max(campaign.lastWrite, logWrite);
    // A missing log counts as interrupted; a log that exists but cannot be read as a regular file
    // does not.
    return missing || (read && !log_shows_stop(tail));
}

// Looks at one directory (owned here, closed before returning): a campaign
// directory is judged, any other is searched further down.
void search_directory(int fd, const std::string& path, int depth, Search& search)
{
    // fdopendir takes over the descriptor and closedir later closes it; if it fails, the
    // descriptor is closed here.
    DIR* listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return;
    }
    // The root "/" is passed as an empty path so that children read "/name"; it is named "/" again
    // here.
    InterruptedCampaign campaign{path.empty() ? "/" : path, 0, 0};
    std::vector<std::string> subdirectories;
    read_entries(listing, campaign, &subdirectories);
    // A directory with data files is a campaign: it is judged, and its subdirectories are not
    // searched.
    if (campaign.dataFiles > 0) {
        if (interrupted(dirfd(listing), campaign)) search.found.push_back(std::move(campaign));
        closedir(listing);
        return;
    }
    if (depth < INTERRUPTED_SEARCH_DEPTH) {
        // Sorted so that, when the budget runs out, which directories were visited depends only on
        // their names.
        std::sort(subdirectories.begin(), subdirectories.end());
        for (const std::string& name : subdirectories) {
            if (search.directoriesLeft == 0) break;
            // The budget drops before the open, so a subdirectory that fails to open still uses
            // one.
            --search.directoriesLeft;
            const int child = open_directory_at(dirfd(listing), name.c_str());
            if (child >= 0) search_directory(child, path + "/" + name, depth + 1, search);
        }
    }
    closedir(listing);
}

// One entry of the campaign list looked at: false, with why, when it is no
// directory where it was written; an interrupted campaign there is found.
bool look_at_listed(const std::string& dir, Search& search, std::string& why)
{
    // remember_campaign_dir stores absolute paths whenever it can; any other entry is dropped from
    // the list.
    if (dir.empty() || dir[0] != '/') {
        why = "not an absolute path";
        return false;
    }
    struct stat status;
    // lstat serves only to name the reason; the open below also refuses a link, which it reports
    // as ELOOP.
    if (lstat(dir.c_str(), &status) != 0) {
        why = errno == ENOENT ? "gone (moved or deleted)" : std::strerror(errno);
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        why = "a symbolic link";
        return false;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOTDIR ? "not a directory" : errno == ELOOP ? "a symbolic link" : std::strerror(errno);
        return false;
    }
    DIR* listing = fdopendir(fd);
    if (!listing) {
        why = std::strerror(errno);
        close(fd);
        return false;
    }
    InterruptedCampaign campaign{dir, 0, 0};
    read_entries(listing, campaign, nullptr);
    // A directory that opens is kept in the list whether or not it was interrupted; only an
    // interrupted one is found.
    if (campaign.dataFiles > 0 && interrupted(dirfd(listing), campaign)) search.found.push_back(std::move(campaign));
    closedir(listing);
    return true;
}

// The list's entries, oldest first, each once (at its newest place), the
// newest CAMPAIGN_LIST_ENTRIES of its last CAMPAIGN_LIST_TAIL bytes. `tidy`
// is false when the file should be written back shorter.
std::vector<std::string> read_campaign_list(const std::string& listPath, bool& tidy)
{
    std::string text;
    bool missing = false, cut = false;
    std::time_t modified = 0;
    tidy = true;
    // A missing list is not an error: there is simply nothing listed.
    if (!read_tail(AT_FDCWD, listPath.c_str(), CAMPAIGN_LIST_TAIL, text, missing, cut, modified)) {
        if (!missing) save_LOGf("   ERROR campaign list %s: not a regular file, not read", listPath.c_str());
        return {};
    }
    if (cut) {
        // The tail starts at an arbitrary byte, so everything up to the first line feed is
        // dropped, or all of it when there is none.
        text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);  // a line cut in two
        save_LOGf("Campaign list %s: only its last %zu KiB read", listPath.c_str(), CAMPAIGN_LIST_TAIL / 1024);
    }
    std::vector<std::string> lines;
    // Splits on line feeds; empty lines never become entries.
    for (size_t from = 0; from < text.size();) {
        const size_t end = std::min(text.find('\n', from), text.size());
        if (end > from) lines.emplace_back(text, from, end - from);
        from = end + 1;
    }
    std::vector<std::string> entries;  // newest first while gathered
    // Walking from the last line keeps each entry's newest occurrence. Example: lines A, B, A give
    // A, B here, and B, A once reversed.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (std::find(entries.begin(), entries.end(), *line) == entries.end()) entries.push_back(*line);
    if (entries.size() > CAMPAIGN_LIST_ENTRIES) {
        save_LOGf("Campaign list %s: %zu entries, only the newest %zu looked at", listPath.c_str(), entries.size(),
                  CAMPAIGN_LIST_ENTRIES);
        entries.resize(CAMPAIGN_LIST_ENTRIES);
    }
    // A rewrite is asked for when the tail was cut, a duplicate was removed or the limit dropped
    // entries; blank lines alone do not count.
    tidy = !cut && entries.size() == lines.size();
    std::reverse(entries.begin(), entries.end());
    return entries;
}

// Replaces the list with these entries, through a new file renamed over it.
void write_campaign_list(const std::string& listPath, const std::vector<std::string>& entries)
{
    std::string text;
    for (const std::string& entry : entries) text += entry + "\n";
    // The whole text is written and synced to a sibling ".new" file before rename replaces the
    // list in one step, so readers see either the old list or the whole new one.
    const std::string fresh = listPath + ".new";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
                   sync_to_disk(fd, DiskSync::DATA) == 0;
    if (fd >= 0) close(fd);
    written = written && rename(fresh.c_str(), listPath.c_str()) == 0;
    if (!written) {
        save_LOGf("   ERROR campaign list %s: not written back: %s", listPath.c_str(), std::strerror(errno));
        // Removes whatever part of the ".new" file was written.
        unlink(fresh.c_str());
    }
}

// The message of a log line: what follows the stamp's tab, without a CR.
std::string_view message_of(std::string_view line)
{
    // A line without a tab is taken whole as its message.
    const size_t tab = line.find('\t');
    if (tab != std::string_view::npos) line.remove_prefix(tab + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

bool log_shows_stop(const std::string& tail)
{
    std::string_view rest = tail;
    bool stopped = false;
    // Each message is compared whole, and the last START or STOP decides. Example: START then STOP
    // gives true, a later START makes it false again, and a tail with neither gives false, which
    // interrupted treats as interrupted.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view message = message_of(rest.substr(0, end));
        if (message == STOP_MESSAGE) stopped = true;
        else if (message == START_MESSAGE) stopped = false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return stopped;
}

std::vector<InterruptedCampaign> find_interrupted_campaigns(const std::string& root)
{
    Search search;
    std::string path = root;
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    // Trailing slashes are removed but "/" stays; an empty root searches nothing.
    if (path.empty()) return {};
    // The root is taken as configured, a link or not; below it no link is followed.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    // For "/" the path prefix is empty, so children read "/name" and not "//name".
    search_directory(fd, path == "/" ? "" : path, 0, search);
    std::sort(search.found.begin(), search.found.end(), newest_first);
    return std::move(search.found);
}

bool remember_campaign_dir(const std::string& listPath, const std::string& dir, std::string& failure)
{
    // The list holds one entry per line, so a directory name with a line feed cannot be stored.
    if (dir.empty() || dir.find('\n') != std::string::npos) {
        failure = "no directory a line can hold";
        return false;
    }
    std::error_code error;
    // Stored absolute and normalised so that repeats of one directory match as text when the list
    // is read; if absolute fails, the path is stored as given.
    const std::string absolute = std::filesystem::absolute(dir, error).lexically_normal().string();
    const std::string line = (error ? dir : absolute) + "\n";
    // O_APPEND adds each line at the end; the S_ISREG check that follows refuses to write into
    // anything but a regular file.
    const int fd = open(listPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) failure = std::strerror(errno);
    else if (!S_ISREG(status.st_mode)) failure = "not a regular file";
    else if (write(fd, line.data(), line.size()) != ssize_t(line.size())) failure = std::strerror(errno);
    else if (sync_to_disk(fd, DiskSync::DATA) != 0) failure = std::strerror(errno);
    if (fd >= 0) close(fd);
    // Success is judged by failure being empty, so the caller must pass it in empty.
    return failure.empty();
}

void keep_campaign_list(const std::string& listPath)
{
    // Kept in a static so that calling again replaces the observer with one for the new path
    // instead of adding a second.
    static int observer = 0;
    if (observer) forget_campaign_observer(observer);
    observer = observe_campaign([listPath](const CampaignEvent& event) {
        // Only Started events with a campaign directory set are recorded.
        if (event.kind != CampaignEventKind::Started || campaignDir[0] == '\0') return;
        std::string failure;
        if (!remember_campaign_dir(listPath, campaignDir, failure))
            save_LOGf("   ERROR campaign list %s: %s", listPath.c_str(), failure.c_str());
    });
}

std::vector<InterruptedCampaign> find_interrupted_campaigns(const std::string& root, const std::string& listPath)
{
    std::vector<InterruptedCampaign> found = find_interrupted_campaigns(root);
    bool tidy = true;
    std::vector<std::string> kept;
    Search listed;
    // A listed entry that fails is logged and dropped. The list is written back when anything was
    // dropped or read_campaign_list asked for a rewrite, and entries that are fine but not
    // interrupted stay listed.
    for (const std::string& dir : read_campaign_list(listPath, tidy)) {
        std::string why;
        if (look_at_listed(dir, listed, why)) {
            kept.push_back(dir);
            continue;
        }
        save_LOGf("Campaign list: %s skipped, %s", dir.c_str(), why.c_str());
        tidy = false;
    }
    if (!tidy) write_campaign_list(listPath, kept);
    for (InterruptedCampaign& campaign : listed.found) {
        // A listed campaign the walk already found, matched by device and inode so that different
        // paths to one directory agree, is not added twice.
        const bool known = std::any_of(found.begin(), found.end(), [&campaign](const InterruptedCampaign& other) {
            return other.device == campaign.device && other.inode == campaign.inode;
        });
        if (!known) found.push_back(std::move(campaign));
    }
    // Sorted again because the listed campaigns were appended after the walk's sorted results.
    std::sort(found.begin(), found.end(), newest_first);
    return found;
}
