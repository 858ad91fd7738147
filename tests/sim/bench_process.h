// benchsim as a child process for end-to-end tests: started with arguments,
// its announcement read up to READY, stopped with SIGTERM.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace simtest {

// Starts benchsim from TV_BIN_DIR, or the current directory, as a child process with its stdout
// and stderr on pipes. It reads the child's startup lines until READY, recording the CONTROL port
// and each slot's resource. The helpers read_line, write_all and connect_tcp carry line-based
// exchanges over loopback TCP: query_once asks one instrument question on a fresh connection, and
// ControlClient holds one connection to the control port. BenchProcess owns the child and both
// pipe read ends. Its destructor stops the child with SIGTERM if it still runs, then closes the
// pipes.
inline std::string benchsim_path()
{
    const char* dir = std::getenv("TV_BIN_DIR");
    return std::string(dir ? dir : ".") + "/sim/benchsim";
}

// Reads one line from fd, up to timeoutMs; nothing on time-out or end of stream.
// On a socket it peeks and takes up to the terminator at once; other descriptors go byte by byte.
inline std::optional<std::string> read_line(int fd, int timeoutMs = 2000, char terminator = '\n')
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The remaining time, clamped at zero, becomes the poll timeout, so the whole line shares
        // one deadline rather than each chunk getting timeoutMs.
        if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
            return std::nullopt;
        // A non-blocking peek sees what has arrived without consuming it; on a pipe it fails with
        // ENOTSOCK and one byte is read instead, so nothing past the terminator is taken from a
        // pipe.
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        std::size_t take = 1;
        if (n < 0 && errno == ENOTSOCK)
            n = read(fd, buffer, 1);
        else if (n > 0) {
            const char* end = static_cast<const char*>(std::memchr(buffer, terminator, static_cast<std::size_t>(n)));
            // Takes bytes up to and including the terminator if it was peeked, otherwise
            // everything peeked; e.g. peeking OK, newline, NEXT takes 3 bytes and leaves NEXT for
            // the next call.
            take = end ? static_cast<std::size_t>(end - buffer) + 1 : static_cast<std::size_t>(n);
            n = recv(fd, buffer, take, 0);
        }
        // Zero means end of stream and a negative value means an error; both discard any partial
        // line.
        if (n <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (line.back() == terminator) {
            line.pop_back();
            return line;
        }
    }
}

inline bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE; partial sends
        // loop until every byte is gone.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

inline int connect_tcp(const std::string& address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    // TCP_NODELAY sends each short command at once instead of holding it back to coalesce.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The port of a "TCPIP0::127.0.0.1::<port>::SOCKET" resource.
inline int socket_port(const std::string& resource)
{
    std::size_t end = resource.rfind("::SOCKET");
    std::size_t start = resource.rfind("::", end - 1) + 2;
    return std::atoi(resource.substr(start, end - start).c_str());
}

// One query on a fresh connection to a socket instrument.
inline std::optional<std::string> query_once(int port, const std::string& line, int timeoutMs = 2000)
{
    int fd = connect_tcp("127.0.0.1", port);
    if (fd < 0)
        return std::nullopt;
    write_all(fd, line + "\n");
    // The answer is read with the same timeout; nullopt means no full line came in time or the
    // peer closed.
    auto answer = read_line(fd, timeoutMs);
    close(fd);
    return answer;
}

struct BenchProcess {
    pid_t pid = -1;
    int out = -1;  // its stdout
    int err = -1;  // its stderr
    std::vector<std::string> announced;             // every line up to READY, READY excluded
    std::map<std::string, std::string> resources;   // by slot
    // Port from the CONTROL line; 0 until one is announced.
    int controlPort = 0;
    // Set only when READY arrives with no gap over 5 s between lines; it stays false if the child
    // exits or falls silent first.
    bool ready = false;

    explicit BenchProcess(const std::vector<std::string>& args)
    {
        // O_CLOEXEC keeps these ends out of other exec'd programs; dup2 onto 1 and 2 clears the
        // flag for the child's own stdout and stderr.
        int outPipe[2], errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) < 0 || pipe2(errPipe, O_CLOEXEC) < 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            std::vector<char*> argv;
            std::string path = benchsim_path();
            argv.push_back(path.data());
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            // Reached only when execv fails; _exit with 127 skips the forked copy's atexit
            // handlers and stdio flushes.
            _exit(127);
        }
        // Closing the parent's write ends lets reads see end of stream once the child exits.
        close(outPipe[1]);
        close(errPipe[1]);
        out = outPipe[0];
        err = errPipe[0];
        // A non-blocking stderr lets stderr_text return what has been written so far instead of
        // waiting for the child to close it.
        fcntl(err, F_SETFL, O_NONBLOCK);
        while (auto line = read_line(out, 5000)) {
            if (*line == "READY") {
                ready = true;
                break;
            }
            announced.push_back(*line);
            // Lines are CONTROL followed by a port, or a slot and a resource split at the first
            // space; a line without a space is kept only in announced.
            std::size_t space = line->find(' ');
            if (line->starts_with("CONTROL "))
                controlPort = std::atoi(line->c_str() + 8);
            else if (space != std::string::npos)
                resources[line->substr(0, space)] = line->substr(space + 1);
        }
    }

    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    ~BenchProcess()
    {
        if (pid > 0)
            stop();
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
    }

    // at throws std::out_of_range for a slot that was never announced.
    int port(const std::string& slot) { return socket_port(resources.at(slot)); }

    // SIGTERM and the exit status; -1 when it did not exit normally.
    int stop()
    {
        if (pid <= 0)
            return -1;
        // waitpid blocks until the child exits; pid is then reset so the destructor does not
        // signal it again.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for the exit without signalling it; -1 when it did not exit normally.
    int wait_exit()
    {
        // Blocks until the child ends on its own.
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string stderr_text()
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        // Stops at the first read that returns nothing: end of stream, or EAGAIN on an empty pipe.
        while ((n = read(err, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
};

// A line-oriented client of the control socket.
struct ControlClient {
    int fd;
    // A failed connect leaves fd at -1; each call then waits out read_line's timeout and returns
    // the no-answer text.
    explicit ControlClient(int port) : fd(connect_tcp("127.0.0.1", port)) {}
    ~ControlClient() { close(fd); }
    std::string operator()(const std::string& line)
    {
        write_all(fd, line + "\n");
        return read_line(fd).value_or("<no answer>");
    }
};

}  // namespace simtest
