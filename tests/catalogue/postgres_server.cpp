/*
 * Sets up a private PostgreSQL cluster for tests. The constructor finds the server programs, runs
 * initdb into a scratch directory, picks a free loopback port and stores a launcher for the
 * server. start() and stop() then run and end that server as a child process, and start() can be
 * called again after stop(). problem_ stays empty only if every step succeeded. When run as root,
 * the scratch directory, the password file and both children belong to the postgres account.
 */
#include "tests/catalogue/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* SERVER_USER = "postgres";

// Keeps the last version directory under /usr/lib/postgresql that holds bin/postgres, in whatever
// order the directory is listed. A missing directory leaves the error code set and returns an
// empty string.
std::string server_bin_dir()
{
    std::error_code error;
    std::string found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib/postgresql", error))
        if (fs::exists(entry.path() / "bin" / "postgres")) found = (entry.path() / "bin").string();
    return found;
}

// sin_port is zero after value-initialisation, so bind lets the kernel choose a free port, and
// getsockname reads that port back before the socket is closed.
int free_loopback_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

PostgresServer::PostgresServer(bool durable)
{
    bin_ = server_bin_dir();
    if (bin_.empty()) {
        problem_ = "no PostgreSQL server programs under /usr/lib/postgresql";
        return;
    }
    if (geteuid() == 0) {
        const passwd* user = getpwnam(SERVER_USER);
        if (!user) {
            problem_ = "running as root and there is no postgres user to run the server as";
            return;
        }
        uid_ = user->pw_uid, gid_ = user->pw_gid, switchUser_ = true;
        // The directory gets exec for group and others so the postgres account can pass through
        // it. It is also handed to that account so initdb and the server can create data and the
        // socket inside it.
        fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        chown(scratch_.path().c_str(), uid_, gid_);
    }
    data_ = (scratch_.path() / "data").string();
    const std::string passwordFile = (scratch_.path() / "password").string();
    std::ofstream(passwordFile) << PASSWORD << "\n";
    if (switchUser_) chown(passwordFile.c_str(), uid_, gid_);
    const std::vector<std::string> initdb = {bin_ + "/initdb", "-D", data_, "-U", USER, "--pwfile=" + passwordFile,
                                             "-A", "scram-sha-256", "--no-sync", "-E", "UTF8", "--locale=C"};
    // Set before any early return so the destructor's stop() does nothing when no server was
    // started.
    pid_ = -1;
    // initdb, then the server, each as a child of ours.
    auto spawn = [this](const std::vector<std::string>& arguments) -> pid_t {
        const pid_t child = fork();
        if (child != 0) return child;
        // Runs only in the child. stdin comes from /dev/null, and output from both initdb and the
        // server goes to the shared server.log.
        const int null = open("/dev/null", O_RDWR);
        const int log = open((scratch_.path() / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(null, 0), dup2(log, 1), dup2(log, 2);
        setpgid(0, 0);
        // Supplementary groups and gid are dropped before uid, because once uid changes the
        // process can no longer change them. Exit code 126 marks a failed switch and 127 a failed
        // exec.
        if (switchUser_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    };
    if (switchUser_) chown((scratch_.path()).c_str(), uid_, gid_);
    int status = 0;
    const pid_t made = spawn(initdb);
    waitpid(made, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem_ = "initdb failed, see " + (scratch_.path() / "server.log").string();
        return;
    }
    port_ = free_loopback_port();
    const std::string onOff = durable ? "on" : "off";
    // The launcher is kept so start() can bring the server back after stop() with the same data
    // directory and port.
    spawnServer_ = [this, spawn, onOff] {
        return spawn({bin_ + "/postgres", "-D", data_, "-k", scratch_.path().string(), "-p", std::to_string(port_),
                      "-h", "127.0.0.1", "-c", "fsync=" + onOff, "-c", "full_page_writes=" + onOff});
    };
    if (!start()) problem_ = "the server did not start, see " + (scratch_.path() / "server.log").string();
}

PostgresServer::~PostgresServer() { stop(); }

bool PostgresServer::start()
{
    if (pid_ > 0) return true;
    pid_ = spawnServer_();
    if (pid_ <= 0) {
        pid_ = -1;
        return false;
    }
    const std::string ping = "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres connect_timeout=2";
    // Tries for up to 300 × 50 ms, about 15 s plus the time each ping takes. The non-blocking
    // waitpid stops early if the server has already exited.
    for (int i = 0; i < 300; ++i) {
        if (PQping(ping.c_str()) == PQPING_OK) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void PostgresServer::stop()
{
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);  // fast shutdown: sessions are ended, not waited for
    int status;
    // Waiting reaps the child, so a later start() launches a new one.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string PostgresServer::target(const std::string& password) const
{
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=" + USER + " password=" + password;
}
