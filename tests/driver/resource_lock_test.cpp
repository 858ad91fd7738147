// One bench, one program: a resource another process holds is refused at
// once, naming the holder, with nothing sent; a lock file left by a process
// that is gone does not block; a session's close frees its resource; the
// sessions of one process share a lock; a serial device is locked by the
// file it really is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "driver/discover.h"
#include "driver/resource_lock.h"
#include "driver/visa.h"
#include "tests/driver/peers.h"

// Declared so posix_spawnp can hand this test's own environment to the flock process.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each line comes back with a newline; the tests check what the peer received, not what it
// answered.
PeerReply echo(const std::string& line) { return {line + "\n"}; }

class ResourceLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The pid in the name keeps test processes running side by side from sharing lock files.
        dir = fs::temp_directory_path() / ("tarvolen-lock-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Set before the resource manager opens, so every lock the driver takes in this test lands
        // in dir.
        setenv("TARVOLEN_LOCK_DIR", dir.c_str(), 1);
        visa_open_default_rm(&rm);
    }
    void TearDown() override
    {
        // Kills any holder still alive before its directory is removed.
        if (holder > 0) release_holder();
        unsetenv("TARVOLEN_LOCK_DIR");
        fs::remove_all(dir);
    }

    // The path of the file the driver locks for a resource: the parsed name's key under dir (the
    // parse result is not checked).
    fs::path lock_file(const std::string& resource) const
    {
        ResourceName name;
        std::string why;
        parse_resource_name(resource.c_str(), name, why);
        return dir / resource_lock_key(name);
    }

    // Another process (util-linux flock) holds the file's lock, which names it as `program`.
    void hold_elsewhere(const fs::path& file, const std::string& program)
    {
        // Makes the file exist, empty, before flock opens it.
        std::ofstream(file).flush();
        std::string path = file.string();
        // -o: flock alone holds the lock, not its sleep, which goes with it in a group of their own.
        const char* argv[] = {"flock", "-o", path.c_str(), "sleep", "60", nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own whose id is flock's pid, so release_holder's kill of the negative pid
        // reaches flock and its sleep together.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // An ASSERT here only leaves this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(posix_spawnp(&holder, "flock", nullptr, &attributes, const_cast<char**>(argv), environ), 0);
        posix_spawnattr_destroy(&attributes);
        // Written only now, since the holder's pid is known only after the spawn; truncating the
        // file does not drop a flock lock, which belongs to flock's open file.
        std::ofstream(file) << holder << " " << program << "\n";
        // Polls up to 500 times 2 ms, about one second, for flock to take the lock.
        for (int tries = 0; tries < 500 && free_now(file); ++tries) std::this_thread::sleep_for(2ms);
        ASSERT_FALSE(free_now(file)) << "flock never took the lock";
    }

    void release_holder()
    {
        // Kills the whole group; waitpid then reaps flock, so its lock is gone before the test
        // opens the resource again, and holder = -1 tells TearDown there is nothing left to kill.
        kill(-holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        holder = -1;
    }

    // Whether another process could take the file's lock now.
    static bool free_now(const fs::path& file)
    {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // No file means nobody can hold its lock.
        if (fd < 0) return true;
        // A non-blocking exclusive lock succeeds only if no other open file holds one; closing fd
        // drops this probe's own lock at once.
        const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }

    fs::path dir;
    ViSession rm = 0;
    pid_t holder = -1;
};

TEST_F(ResourceLockTest, AResourceHeldByAnotherProcessIsRefusedNamingTheHolderAndNothingIsSent)
{
    LinePeer peer(echo);
    ASSERT_NO_FATAL_FAILURE(hold_elsewhere(lock_file(peer.resource()), "otherbench"));

    ViSession vi = 0;
    // Refused at once: the session handle stays 0 and the peer is sent nothing.
    EXPECT_EQ(visa_open(rm, peer.resource().c_str(), VI_NULL, 0, &vi), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(vi, 0u);
    // Program name and pid come from what hold_elsewhere wrote into the lock file.
    EXPECT_EQ(visa_last_error(), "in use by otherbench, pid " + std::to_string(holder));

    // The holder is gone; its file, naming it still, blocks nobody.
    release_holder();
    // The file still names the dead pid, but its lock went with the process, so the open succeeds.
    ASSERT_EQ(visa_open(rm, peer.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    ViUInt32 written = 0;
    ASSERT_EQ(visa_write(vi, reinterpret_cast<const ViByte*>("*IDN?"), 5, &written), VI_SUCCESS);
    // Gives the peer time to read the line before its lines are checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_THAT(peer.lines(), testing::ElementsAre("*IDN?")) << "only the session that got the lock spoke";
    EXPECT_FALSE(free_now(lock_file(peer.resource())));
    // Once the lock is taken, the file is rewritten with this process's pid as its first word.
    std::ifstream named(lock_file(peer.resource()));
    std::string pid;
    named >> pid;
    EXPECT_EQ(pid, std::to_string(getpid())) << "the file names its holder";
    visa_close(vi);
}

TEST_F(ResourceLockTest, TheSearchForInstrumentsAsksNothingOfOneAnotherProcessHolds)
{
    LinePeer held(echo), free(echo);
    ASSERT_NO_FATAL_FAILURE(hold_elsewhere(lock_file(held.resource()), "otherbench"));
    std::vector<Candidate> candidates(2);
    std::string why;
    ASSERT_TRUE(socket_candidate("127.0.0.1:" + std::to_string(held.port()), candidates[0], why)) << why;
    ASSERT_TRUE(socket_candidate("127.0.0.1:" + std::to_string(free.port()), candidates[1], why)) << why;
    // Only the free peer answers; the held one must not even see the query.
    const std::vector<FoundInstrument> found = probe_candidates(candidates, "*IDN?");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().candidate.port, free.port());
    EXPECT_TRUE(held.lines().empty());
    EXPECT_THAT(free.lines(), testing::ElementsAre("*IDN?"));
}

TEST_F(ResourceLockTest, SessionsOfOneProcessShareTheLockAndTheLastCloseFreesIt)
{
    LinePeer peer(echo);
    ViSession first = 0, second = 0;
    ASSERT_EQ(visa_open(rm, peer.resource().c_str(), VI_NULL, 0, &first), VI_SUCCESS);
    ASSERT_EQ(visa_open(rm, peer.resource().c_str(), VI_NULL, 0, &second), VI_SUCCESS);
    std::string name;
    int lockFd = -1;
    // Gives the session's resource name and the descriptor its lock is held on.
    ASSERT_TRUE(visa_resource_of(first, name, lockFd));
    EXPECT_EQ(name, peer.resource());
    EXPECT_GE(lockFd, 0);
    visa_close(first);
    // One session still open keeps the lock held.
    EXPECT_FALSE(free_now(lock_file(peer.resource())));
    visa_close(second);
    EXPECT_TRUE(free_now(lock_file(peer.resource())));
}

TEST_F(ResourceLockTest, ACopyOfTheLockDescriptorInAnotherProcessDoesNotOutliveTheClose)
{
    LinePeer peer(echo);
    ViSession vi = 0;
    ASSERT_EQ(visa_open(rm, peer.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    std::string name;
    int lockFd = -1;
    ASSERT_TRUE(visa_resource_of(vi, name, lockFd));
    // A dup shares the open file, and with it the flock lock, so the lock is free after the close
    // only if the close releases it and does not merely close the descriptor.
    const int copy = dup(lockFd);  // as the watchdog holds it
    visa_close(vi);
    EXPECT_TRUE(free_now(lock_file(peer.resource())));
    close(copy);
}

struct SameHost {
    const char* written;
    const char* canonical;  // the host as most would write it
};

// Names each parameterized case by its written host.
void PrintTo(const SameHost& c, std::ostream* out) { *out << c.written; }

// One instrument, its address written any way, has one lock; nothing is looked up.
const SameHost sameHosts[] = {
    {"127.1", "127.0.0.1"},
    {"2130706433", "127.0.0.1"},
    {"0x7f.0.0.1", "127.0.0.1"},
    {"0177.0.0.1", "127.0.0.1"},
    {"::ffff:127.0.0.1", "127.0.0.1"},
    {"[::ffff:7f00:1]", "127.0.0.1"},
    {"0:0:0:0:0:0:0:1", "::1"},
    {"[::1]", "::1"},
    {"Bench-PSU", "bench-psu"},
};

class LockKeys : public testing::TestWithParam<SameHost> {};

TEST_P(LockKeys, AreOneForEveryWritingOfOneAddress)
{
    // Both transports must key alike; device names differ only in case (INST0 and inst0).
    for (ResourceKind kind : {RESOURCE_SOCKET, RESOURCE_VXI11}) {
        ResourceName written, canonical;
        written.kind = canonical.kind = kind;
        written.port = canonical.port = 5025;
        written.device = "INST0";
        canonical.device = "inst0";
        written.host = GetParam().written;
        canonical.host = GetParam().canonical;
        EXPECT_EQ(resource_lock_key(written), resource_lock_key(canonical)) << kind;
    }
}

// One test instance per row of sameHosts.
INSTANTIATE_TEST_SUITE_P(Cases, LockKeys, testing::ValuesIn(sameHosts));

TEST(LockKeysOfNames, FollowTheAddressesAsTheDriverReadsThem)
{
    ResourceName shortForm, numberForm, usual, vxi11Upper, vxi11;
    std::string why;
    ASSERT_EQ(parse_resource_name("TCPIP0::127.1::5025::SOCKET", shortForm, why), VI_SUCCESS);
    ASSERT_EQ(parse_resource_name("TCPIP0::2130706433::5025::SOCKET", numberForm, why), VI_SUCCESS);
    ASSERT_EQ(parse_resource_name("TCPIP0::127.0.0.1::5025::SOCKET", usual, why), VI_SUCCESS);
    ASSERT_EQ(parse_resource_name("TCPIP1::127.0.0.2::INST0::INSTR", vxi11Upper, why), VI_SUCCESS);
    // A VXI-11 name without a device keys as inst0, like the one naming INST0 under another board
    // number.
    ASSERT_EQ(parse_resource_name("TCPIP::127.0.0.2::INSTR", vxi11, why), VI_SUCCESS);
    EXPECT_EQ(resource_lock_key(shortForm), resource_lock_key(usual));
    EXPECT_EQ(resource_lock_key(numberForm), resource_lock_key(usual));
    EXPECT_EQ(resource_lock_key(vxi11Upper), resource_lock_key(vxi11));
}

TEST_F(ResourceLockTest, KeysAreCanonical)
{
    const fs::path link = dir / "serial-link";
    // A serial port reached through a link keys by the file the link points to.
    fs::create_symlink("/dev/null", link);
    ResourceName viaLink, direct, socket, vxi11, other;
    std::string why;
    ASSERT_EQ(parse_resource_name(("ASRL" + link.string() + "::INSTR").c_str(), viaLink, why), VI_SUCCESS);
    ASSERT_EQ(parse_resource_name("ASRL/dev/null::INSTR", direct, why), VI_SUCCESS);
    ASSERT_EQ(parse_resource_name("TCPIP0::127.0.0.1::5025::SOCKET", socket, why), VI_SUCCESS);
    ASSERT_EQ(parse_resource_name("TCPIP::127.0.0.2::INSTR", vxi11, why), VI_SUCCESS);
    ASSERT_EQ(parse_resource_name("TCPIP0::127.0.0.1::5026::SOCKET", other, why), VI_SUCCESS);
    EXPECT_EQ(resource_lock_key(viaLink), resource_lock_key(direct));
    // Path slashes become dashes and the key is lower case.
    EXPECT_EQ(resource_lock_key(direct), "asrl-dev-null");
    EXPECT_EQ(resource_lock_key(socket), "tcpip-127.0.0.1-5025");
    EXPECT_EQ(resource_lock_key(vxi11), "tcpip-127.0.0.2-inst0");
    EXPECT_NE(resource_lock_key(other), resource_lock_key(socket));
}

// A lock that cannot be taken refuses the connection with its reason; the
// last holder's close removes the file, so the next holder makes its own.
TEST_F(ResourceLockTest, ALockThatCannotBeTakenRefusesTheConnectionAndAReleasedLockLeavesNoFile)
{
    LinePeer peer(echo);
    // A directory at the lock path makes the lock file impossible to open.
    fs::create_directory(lock_file(peer.resource()));
    ViSession vi = 0;
    // Refused with VI_ERROR_NPERMISSION and the system's reason in the last error.
    EXPECT_EQ(visa_open(rm, peer.resource().c_str(), VI_NULL, 0, &vi), VI_ERROR_NPERMISSION);
    EXPECT_THAT(visa_last_error(), testing::HasSubstr("cannot be opened: Is a directory"));
    fs::remove(lock_file(peer.resource()));
    ASSERT_EQ(visa_open(rm, peer.resource().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    // Other users must not be able to write the lock file.
    EXPECT_EQ(fs::status(lock_file(peer.resource())).permissions() & fs::perms::others_write, fs::perms::none);
    visa_close(vi);
    // The last close removes the file.
    EXPECT_FALSE(fs::exists(lock_file(peer.resource())));
    // Neither the refused open nor the later one wrote anything to the peer.
    EXPECT_TRUE(peer.lines().empty());
}

}  // namespace
