#include "driver/resource_lock.h"

#include <fcntl.h>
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

// A sticky directory everybody may write, like /tmp: programs of several users share the locks.
bool usable_dir(const std::string& dir)
{
    if (mkdir(dir.c_str(), 0777) == 0) chmod(dir.c_str(), 01777);
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string lock_path(const std::string& key) { return resource_lock_dir() + "/" + key; }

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
    case RESOURCE_SOCKET: return "tcpip-" + file_name_part(name.host) + "-" + std::to_string(name.port);
    case RESOURCE_VXI11: return "tcpip-" + file_name_part(name.host) + "-" + file_name_part(name.device);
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
        usable_dir(chosen);
        return chosen;
    }
    return usable_dir(SYSTEM_LOCK_DIR) ? SYSTEM_LOCK_DIR : (usable_dir(FALLBACK_LOCK_DIR), FALLBACK_LOCK_DIR);
}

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
    const int fd = open(lock_path(key).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return VI_SUCCESS;  // nowhere to lock: the bench is used as before locks existed
    fchmod(fd, 0666);  // whoever made it, every user's programs must be able to lock it
    if (Holder holder; !lock_file(fd, holder)) {
        why = in_words(holder);
        close(fd);
        return VI_ERROR_RSRC_LOCKED;
    }
    write_holder(fd);
    t.held[key] = HeldLock{fd, 1};
    key_ = key;
    return VI_SUCCESS;
}

void ResourceLock::release()
{
    if (key_.empty()) return;
    LockTable& t = table();
    std::lock_guard lock(t.mutex);
    auto known = t.held.find(key_);
    key_.clear();
    if (known == t.held.end() || --known->second.holds > 0) return;
    // Unlocked before the close: a copy of the descriptor held by another
    // process (the watchdog's) must not keep the resource locked.
    const int fd = known->second.fd;
    (void)!ftruncate(fd, 0);
    flock(fd, LOCK_UN);
    close(fd);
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
    if (held.fd >= 0 && held.fd != fd) close(held.fd);
    held.fd = fd;
    held.holds = std::max(held.holds, 1);  // an adopted lock stays until the process ends
}
