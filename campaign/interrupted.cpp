#include "campaign/interrupted.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace {

constexpr const char* LOG_NAME = "log.txt";
constexpr std::string_view DATA_EXTENSION = ".dat";
constexpr std::string_view START_MESSAGE = "START";
constexpr std::string_view STOP_MESSAGE = "STOP";

// A directory opened where it lies, never through a symbolic link.
int open_directory_at(int parent, const char* name)
{
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The end of log.txt in the directory, at most INTERRUPTED_LOG_TAIL bytes;
// false when it is missing (`missing` set) or is no regular file to read.
bool read_log_tail(int dir, std::string& tail, bool& missing, std::time_t& modified)
{
    missing = false;
    const int fd = openat(dir, LOG_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return false;
    }
    struct stat status;
    bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (read) {
        modified = status.st_mtime;
        const off_t size = status.st_size;
        const off_t from = size > off_t(INTERRUPTED_LOG_TAIL) ? size - off_t(INTERRUPTED_LOG_TAIL) : 0;
        tail.resize(size_t(size - from));
        size_t got = 0;
        while (read && got < tail.size()) {
            const ssize_t n = pread(fd, tail.data() + got, tail.size() - got, from + off_t(got));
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

bool is_data_file_name(std::string_view name)
{
    return name.size() > DATA_EXTENSION.size() && name.ends_with(DATA_EXTENSION);
}

struct Search {
    std::vector<InterruptedCampaign> found;
    size_t directoriesLeft = INTERRUPTED_SEARCH_DIRECTORIES;
};

// Looks at one directory (owned here, closed before returning): a campaign
// directory is judged, any other is searched further down.
void search_directory(int fd, const std::string& path, int depth, Search& search)
{
    DIR* listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return;
    }
    InterruptedCampaign campaign{path.empty() ? "/" : path, 0, 0};
    std::vector<std::string> subdirectories;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status;
        if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode) && is_data_file_name(name)) {
            ++campaign.dataFiles;
            campaign.lastWrite = std::max(campaign.lastWrite, status.st_mtime);
        } else if (S_ISDIR(status.st_mode)) {
            subdirectories.emplace_back(name);
        }
    }
    if (campaign.dataFiles > 0) {
        std::string tail;
        bool missing = false;
        std::time_t logWrite = 0;
        const bool read = read_log_tail(dirfd(listing), tail, missing, logWrite);
        campaign.lastWrite = std::max(campaign.lastWrite, logWrite);
        if (missing || (read && !log_shows_stop(tail))) search.found.push_back(std::move(campaign));
        closedir(listing);
        return;
    }
    if (depth < INTERRUPTED_SEARCH_DEPTH) {
        std::sort(subdirectories.begin(), subdirectories.end());
        for (const std::string& name : subdirectories) {
            if (search.directoriesLeft == 0) break;
            --search.directoriesLeft;
            const int child = open_directory_at(dirfd(listing), name.c_str());
            if (child >= 0) search_directory(child, path + "/" + name, depth + 1, search);
        }
    }
    closedir(listing);
}

// The message of a log line: what follows the stamp's tab, without a CR.
std::string_view message_of(std::string_view line)
{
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
    if (path.empty()) return {};
    // The root is taken as configured, a link or not; below it no link is followed.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    search_directory(fd, path == "/" ? "" : path, 0, search);
    std::sort(search.found.begin(), search.found.end(), [](const InterruptedCampaign& a, const InterruptedCampaign& b) {
        return a.lastWrite != b.lastWrite ? a.lastWrite > b.lastWrite : a.dir > b.dir;
    });
    return std::move(search.found);
}
