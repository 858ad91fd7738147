// One bench, one program: an exclusive lock per instrument resource, taken
// before anything is sent to it and held while a session on it is open, so
// that a second program (or a second command-line run) is refused with the
// holder's name instead of driving the same instruments.
//
// A lock is flock() on a file per resource in the lock directory:
// $TARVOLEN_LOCK_DIR when set, else /run/lock/tarvolen when it can be made,
// else /tmp/tarvolen-lock. The directory is trusted only when it is no
// symbolic link and nobody but root and this user may write it, or it is
// root's and sticky (shared by every user, each lock file its holder's);
// else, or when a lock file cannot be opened and locked for any reason, the
// resource is refused with that reason. Lock files are opened without
// following links, never made writable by others, and removed by their
// last holder. The file is named after a canonical form of the resource (a
// serial device by its real path; TCPIP by the address in one numeric form,
// "127.1" and "::ffff:127.0.0.1" as 127.0.0.1, host names as typed and never
// looked up, and port or device name in any case) and holds "<pid>
// <program>" of its holder. A process that dies loses its locks with it, so
// a stale file of its own user never blocks; a lock
// still held in the name of a program that is gone is its watchdog's
// (driver/watchdog_link.h), switching the bench off: it is waited for, a few
// seconds at most. Sessions of one process on one resource share its lock.
#pragma once

#include <string>

#include "driver/resource_name.h"
#include "driver/visatype.h"

// The file name of a resource's lock, e.g. "tcpip-127.0.0.1-5025", "asrl-dev-ttyUSB0".
std::string resource_lock_key(const ResourceName& name);
// The directory the locks are in, made when missing.
std::string resource_lock_dir();
// Whether the lock directory may hold locks; false with the reason, which
// every connection would be refused with.
bool resource_lock_dir_usable(std::string& why);

// A hold on a resource's lock; the last hold of a process releases it.
class ResourceLock {
public:
    ResourceLock() = default;
    ~ResourceLock() { release(); }
    ResourceLock(const ResourceLock&) = delete;
    ResourceLock& operator=(const ResourceLock&) = delete;

    // VI_SUCCESS, VI_ERROR_RSRC_LOCKED with the holder named in `why` ("in
    // use by tarvolen, pid 1234"), or VI_ERROR_NPERMISSION when the lock
    // cannot be taken (an untrusted directory, a lock file that is no plain
    // file of this user's), with the reason in `why`.
    ViStatus take(const ResourceName& name, std::string& why);
    void release();
    // The descriptor of the lock file, -1 when none is held: a process that
    // inherits it keeps the lock when this one dies.
    int descriptor() const;

private:
    std::string key_;
};

// A lock descriptor handed over by another process (the watchdog gets the
// program's): this process then holds the resource's lock as its own, and
// its sessions on the resource share it. The descriptor is owned from now on.
void resource_lock_adopt(const ResourceName& name, int fd);

