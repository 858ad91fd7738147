#include "driver/resource_lock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr const char* LOCK_DIR_VARIABLE = "TARVOLEN_LOCK_DIR";
constexpr const char* SYSTEM_LOCK_DIR = "/run/lock/tarvolen";
constexpr const char* FALLBACK_LOCK_DIR = "/tmp/tarvolen-lock";
// How long a lock of a program that is gone may stay held (by its watchdog).
constexpr auto WATCHDOG_WAIT = std::chrono::seconds(5);

// This process's locks by key: one descriptor each, shared by its holds.
struct HeldLock {
    int fd = -1;
    int holds = 0;
    int dirFd = -1;  // where the file is named, to remove it at the release; -1 for an adopted lock
};

struct LockTable {
    std::mutex mutex;
    std::map<std::string, HeldLock> held;
};

LockTable& table()
{
    static LockTable instance;
    return instance;
}

// Letters, digits, '.' and '-' as they are; anything else becomes '-'.
std::string file_name_part(const std::string& text)
{
    std::string part;
    for (char c : text) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
        part += plain ? char(std::tolower(static_cast<unsigned char>(c))) : '-';
    }
    return part;
}

// A serial device by the file it really is, so that a link and its target share one lock.
std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

// A numeric address in one form whatever way it was written ("127.1",
// "2130706433", "0x7f.0.0.1", "::ffff:127.0.0.1" are all 127.0.0.1); a host
// name as typed, never looked up.
std::string canonical_host(const std::string& host)
{
    const std::string bare = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    char text[INET6_ADDRSTRLEN] = "";
    in_addr v4{};
    if (inet_aton(bare.c_str(), &v4) && bare.find_first_of(" \t") == std::string::npos)
        return inet_ntop(AF_INET, &v4, text, sizeof text);
    in6_addr v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return host;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        return inet_ntop(AF_INET, &v4, text, sizeof text);
    }
    return inet_ntop(AF_INET6, &v6, text, sizeof text);
}

// A directory made for the locks: shared by every user (sticky, like /tmp)
// when root makes it, its maker's alone otherwise.
void make_lock_dir(const std::string& dir)
{
    if (mkdir(dir.c_str(), 0755) == 0 && geteuid() == 0) chmod(dir.c_str(), 01777);
}

// The lock directory, open. Nobody but root and this user may put a file in
// it, or else it is root's and sticky, so that nobody may replace or remove
// another user's lock file there (`shared`); never a symbolic link.
struct LockDir {
    int fd = -1;
    bool shared = false;
    ~LockDir()
    {
        if (fd >= 0) close(fd);
    }
};

// Empty when the directory may hold locks, else why not.
std::string lock_dir_refusal(const struct stat& status, bool& shared)
{
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    shared = othersWrite && status.st_uid == 0 && (status.st_mode & S_ISVTX);
    if (status.st_uid != 0 && status.st_uid != geteuid())
        return "is owned by uid " + std::to_string(status.st_uid) + ", neither root nor this user";
    if (othersWrite && !shared) return "may be written by others and is not a sticky directory of root's";
    return "";
}

bool open_lock_dir(const std::string& path, LockDir& dir, std::string& why)
{
    dir.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    std::string refusal;
    if (dir.fd < 0 && errno == ENOTDIR) {
        const bool link = lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
        refusal = link ? "is a symbolic link" : "is not a directory";
    } else if (dir.fd < 0 || fstat(dir.fd, &status) != 0) {
        refusal = errno == ELOOP ? "is a symbolic link" : std::string("cannot be opened: ") + std::strerror(errno);
    } else {
        refusal = lock_dir_refusal(status, dir.shared);
    }
    if (refusal.empty()) return true;
    why = "the lock directory " + path + " " + refusal;
    return false;
}

std::string program_name()
{
    std::string name;
    if (FILE* comm = std::fopen("/proc/self/comm", "r")) {
        char text[64] = "";
        if (std::fgets(text, sizeof text, comm)) name = text;
        std::fclose(comm);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    return name.empty() ? "unknown" : name;
}

// "<pid> <program>" into the file the lock is on.
void write_holder(int fd)
{
    const std::string text = std::to_string(getpid()) + " " + program_name() + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, text.data(), text.size(), 0);
}

struct Holder {
    long pid = 0;
    std::string program;
};

Holder holder_named_in(int fd)
{
    char text[128] = "";
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    text[got > 0 ? got : 0] = '\0';
    Holder holder;
    char program[64] = "";
    if (std::sscanf(text, "%ld %63s", &holder.pid, program) == 2) holder.program = program;
    return holder;
}

std::string in_words(const Holder& holder)
{
    if (holder.program.empty()) return "in use by another program";
    return "in use by " + holder.program + ", pid " + std::to_string(holder.pid);
}

// The program the file names is gone and still the lock is held: its
// watchdog is switching the bench off with the program's locks, which it
// gives up within moments.
bool holder_gone(const Holder& holder) { return holder.pid > 0 && kill(pid_t(holder.pid), 0) != 0 && errno == ESRCH; }

// The exclusive lock, waiting for the watchdog of a program that is gone.
bool lock_file(int fd, Holder& holder)
{
    const auto giveUp = std::chrono::steady_clock::now() + WATCHDOG_WAIT;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        holder = holder_named_in(fd);
        if (!holder_gone(holder) || std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

std::string resource_lock_key(const ResourceName& name)
{
    switch (name.kind) {
    case RESOURCE_SERIAL: return "asrl" + file_name_part(real_path(name.path));
    case RESOURCE_SOCKET: return "tcpip-" + file_name_part(canonical_host(name.host)) + "-" + std::to_string(name.port);
    case RESOURCE_VXI11:
        return "tcpip-" + file_name_part(canonical_host(name.host)) + "-" + file_name_part(name.device);
    case RESOURCE_USB:
        return "usb-" + std::to_string(name.vendorId) + "-" + std::to_string(name.productId) + "-" +
               file_name_part(name.serialNumber);
    case RESOURCE_GPIB:
        return "gpib" + std::to_string(name.board) + "-" + std::to_string(name.primaryAddress) + "-" +
               std::to_string(name.secondaryAddress);
    }
    return "unknown";
}

std::string resource_lock_dir()
{
    if (const char* chosen = std::getenv(LOCK_DIR_VARIABLE); chosen && *chosen) {
        make_lock_dir(chosen);
        return chosen;
    }
    // The fallback only where the system's directory cannot be: two programs
    // must never lock in two places.
    make_lock_dir(SYSTEM_LOCK_DIR);
    if (struct stat status; lstat(SYSTEM_LOCK_DIR, &status) == 0) return SYSTEM_LOCK_DIR;
    make_lock_dir(FALLBACK_LOCK_DIR);
    return FALLBACK_LOCK_DIR;
}

bool resource_lock_dir_usable(std::string& why)
{
    LockDir dir;
    return open_lock_dir(resource_lock_dir(), dir, why);
}

namespace {

// Empty when the open file may be a lock file, else why not: a regular
// file named nowhere else (through a hard link the holder's name would land
// in another file).
std::string lock_file_refusal(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    if (status.st_nlink != 1) return "has other names (hard links)";
    return "";
}

// Empty when this process may hold the lock file: in a shared directory only its own.
std::string owner_refusal(int fd, bool shared)
{
    struct stat status;
    if (fstat(fd, &status) != 0) return std::strerror(errno);
    if (!shared || status.st_uid == geteuid()) return "";
    return "belongs to uid " + std::to_string(status.st_uid) + " (left by a program of that user: remove it)";
}

// The file locked is still the one the directory names: a holder that let
// go removed it, and the next holder makes a new one.
bool still_named(int dirFd, const std::string& key, int fd)
{
    struct stat named, held;
    return fstatat(dirFd, key.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// One try at the lock file of `key`: VI_SUCCESS with `fd` held, a refusal
// with its reason, or VI_ERROR_RSRC_NFOUND when the file went away meanwhile
// (to try again).
ViStatus lock_in(const LockDir& dir, const std::string& key, int& fd, std::string& why)
{
    // Never world-writable: in a shared directory each lock file is its holder's.
    fd = openat(dir.fd, key.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat status;
        const bool link = fstatat(dir.fd, key.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
        why = "the lock file " + resource_lock_dir() + "/" + key + (link ? " is a symbolic link" : " cannot be opened: " + std::string(std::strerror(error)));
        return VI_ERROR_NPERMISSION;
    }
    ViStatus status = VI_SUCCESS;
    std::string refusal = lock_file_refusal(fd);
    if (Holder holder; refusal.empty() && !lock_file(fd, holder)) {
        why = in_words(holder);
        status = VI_ERROR_RSRC_LOCKED;
    } else if (refusal.empty()) {
        refusal = owner_refusal(fd, dir.shared);
        if (refusal.empty() && !still_named(dir.fd, key, fd)) status = VI_ERROR_RSRC_NFOUND;
    }
    if (!refusal.empty()) {
        why = "the lock file " + resource_lock_dir() + "/" + key + " " + refusal;
        status = VI_ERROR_NPERMISSION;
    }
    if (status != VI_SUCCESS) {
        close(fd);
        fd = -1;
    }
    return status;
}

}  // namespace

ViStatus ResourceLock::take(const ResourceName& name, std::string& why)
{
    release();
    const std::string key = resource_lock_key(name);
    LockTable& t = table();
    std::lock_guard lock(t.mutex);
    if (auto known = t.held.find(key); known != t.held.end()) {
        ++known->second.holds;
        key_ = key;
        return VI_SUCCESS;
    }
    LockDir dir;
    if (!open_lock_dir(resource_lock_dir(), dir, why)) return VI_ERROR_NPERMISSION;
    int fd = -1;
    ViStatus status = VI_ERROR_RSRC_NFOUND;
    for (int tries = 0; tries < 3 && status == VI_ERROR_RSRC_NFOUND; ++tries) status = lock_in(dir, key, fd, why);
    if (status == VI_ERROR_RSRC_NFOUND) why = "the lock file " + resource_lock_dir() + "/" + key + " keeps being replaced";
    if (status != VI_SUCCESS) return status;
    write_holder(fd);
    t.held[key] = HeldLock{fd, 1, dir.fd};
    dir.fd = -1;
    key_ = key;
    return VI_SUCCESS;
}

void ResourceLock::release()
{
    if (key_.empty()) return;
    LockTable& t = table();
    std::lock_guard lock(t.mutex);
    auto known = t.held.find(key_);
    const std::string key = key_;
    key_.clear();
    if (known == t.held.end() || --known->second.holds > 0) return;
    // Removed while still locked, so that the next holder makes its own file;
    // unlocked before the close: a copy of the descriptor held by another
    // process (the watchdog's) must not keep the resource locked.
    const HeldLock held = known->second;
    if (held.dirFd >= 0) {
        if (still_named(held.dirFd, key, held.fd)) unlinkat(held.dirFd, key.c_str(), 0);
        close(held.dirFd);
    }
    flock(held.fd, LOCK_UN);
    close(held.fd);
    t.held.erase(known);
}

int ResourceLock::descriptor() const
{
    if (key_.empty()) return -1;
    LockTable& t = table();
    std::lock_guard lock(t.mutex);
    auto known = t.held.find(key_);
    return known == t.held.end() ? -1 : known->second.fd;
}

void resource_lock_adopt(const ResourceName& name, int fd)
{
    LockTable& t = table();
    std::lock_guard lock(t.mutex);
    HeldLock& held = t.held[resource_lock_key(name)];
    if (held.fd >= 0 && held.fd != fd) {
        close(held.fd);
        if (held.dirFd >= 0) close(held.dirFd);
        held.dirFd = -1;
    }
    held.fd = fd;
    held.holds = std::max(held.holds, 1);  // an adopted lock stays until the process ends
}
