// Instruments on loopback for the driver's tests and benchmark: a raw-TCP
// peer that answers line by line, and a VXI-11 server with a portmapper of
// its own on port 111 of its loopback address. Both run on a thread of the
// test and can misbehave on request.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a peer does after answering.
enum class After { KEEP, CLOSE, RESET };

struct PeerReply {
    std::string bytes;  // sent as they are; empty sends nothing
    After after = After::KEEP;
    size_t pieceSize = 0;  // when set, sent in pieces this long, a few milliseconds apart
};

// A TCP instrument on 127.0.0.1: each line received (without its line feed)
// goes to the responder, whose bytes go back.
class LinePeer {
public:
    using Responder = std::function<PeerReply(const std::string& line)>;
    explicit LinePeer(Responder responder);
    ~LinePeer();
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;

    unsigned port() const { return port_; }
    std::string resource() const;  // TCPIP0::127.0.0.1::<port>::SOCKET
    std::vector<std::string> lines() const;

private:
    void run();
    Responder responder_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    unsigned port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// A VXI-11 instrument. It answers "*IDN?" with IDENTITY, any other message
// ending in '?' with the message and a line feed, and nothing else. Answers
// not read queue up, for every link alike, until device clear.
class Vxi11Peer {
public:
    enum class Mode {
        NORMAL,
        SILENT,      // device_read waits its io_timeout, then reports an I/O time-out
        CHUNKED,     // the reply comes three bytes per device_read
        ENDLESS,     // every device_read returns data without END, forever
        OVERSIZE,    // device_read returns more bytes than were asked for
        DROP_REPLY,  // half of the device_read reply, then the connection closes
    };
    static constexpr const char* IDENTITY = "TARVOLEN,VXI-PEER,0042,1.0/7\n";

    // address: a loopback address of its own (127.x.y.z), whose port 111 must be free.
    explicit Vxi11Peer(const std::string& address);
    ~Vxi11Peer();
    Vxi11Peer(const Vxi11Peer&) = delete;
    Vxi11Peer& operator=(const Vxi11Peer&) = delete;

    void set_mode(Mode mode) { mode_ = mode; }
    std::string resource() const { return "TCPIP0::" + address_ + "::INSTR"; }
    std::vector<std::string> messages() const;
    // For each device_write received, whether it carried the END flag.
    std::vector<bool> write_ends() const;
    int open_links() const { return links_; }

private:
    struct Connection;
    void run();
    bool serve(Connection& connection);
    std::string address_;
    int portmapper_ = -1;
    int core_ = -1;
    unsigned corePort_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<Mode> mode_{Mode::NORMAL};
    std::atomic<int> links_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<bool> writeEnds_;
    std::string pending_;
    std::thread thread_;
};

// Number of open file descriptors of this process.
int open_descriptor_count();

// The error record of a driver session (0: of this thread) as inst_GetError gives it, then cleared.
std::string recorded_error(unsigned session);
