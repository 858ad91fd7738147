// benchsim end to end: its announcement, transports, transcript, control
// socket faults, hostile clients and a clean stop.
#include "bench_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <termios.h>
#include <thread>

using namespace simtest;

namespace {

namespace fs = std::filesystem;

// Makes a fresh directory under the system temp path for one test and deletes its whole tree on
// destruction, so each test's bench files and transcripts stay apart.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "benchsim-test-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is kept in a
        // writable std::string and passed through data().
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name, const std::string& text = {})
    {
        fs::path p = path / name;
        // Only non-empty text is written, so file("transcript.txt") just names a path and leaves
        // creating the file to the simulator.
        if (!text.empty())
            std::ofstream(p) << text;
        return p.string();
    }
};

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BenchsimProcess, AnnouncesEveryInstrumentThenReadyAndStopsCleanly)
{
    BenchProcess sim({});
    ASSERT_TRUE(sim.ready) << sim.stderr_text();
    // Every TCP slot must be announced as a loopback socket resource, whatever port it got.
    const std::regex socketResource(R"(TCPIP0::127\.0\.0\.1::\d+::SOCKET)");
    const char* order[] = {"POWER", "LOAD", "AFG", "AFG_2", "PM"};
    ASSERT_EQ(sim.announced.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(sim.announced[i].starts_with(std::string(order[i]) + " ")) << sim.announced[i];
        EXPECT_TRUE(std::regex_match(sim.resources[order[i]], socketResource)) << sim.resources[order[i]];
    }
    EXPECT_EQ(query_once(sim.port("AFG"), "*IDN?"), "TEKTRONIX,AFG3252,C010001,SCPI:99.0 FV:3.1.2");
    const int pmPort = sim.port("PM");
    EXPECT_EQ(sim.stop(), 0);
    // Once stop has returned, connecting to the PM port fails, which shows the simulator closed
    // its listeners.
    EXPECT_LT(connect_tcp("127.0.0.1", pmPort), 0) << "the listener is gone";

    // An unknown transport name must stop start-up: no ready line, exit status 2 and the usage
    // text on stderr.
    BenchProcess bad({"--transport", "carrier-pigeon"});
    EXPECT_FALSE(bad.ready);
    EXPECT_EQ(bad.wait_exit(), 2);
    EXPECT_NE(bad.stderr_text().find("usage: benchsim"), std::string::npos);
}

TEST(BenchsimProcess, OptionsAndBenchFileChooseInstrumentsIdentitiesAndTransports)
{
    TempDir dir;
    const std::string transcript = dir.file("transcript.txt");
    // The bench file turns on the control socket and a transcript, sets noise to zero, removes the
    // AFG, puts LOAD on a pseudo-terminal with CR line ends, and gives PM a model name and nodata.
    const std::string bench = dir.file("bench.ini",
                                       "# a reduced bench\n"
                                       "[BENCH]\ncontrol = 1\ntranscript = " + transcript + "\n"
                                       "[MODEL]\nnoise = 0\n\n"
                                       "[AFG]\npresent = 0\n"
                                       "[LOAD]\ndialect = 1\nmaker = ACME\ntransport = pty\ntermchar = CR\n"
                                       "[PM]\nmodel = 760304-04-SV\nnodata = 1\n");
    BenchProcess sim({"--slots", "POWER,LOAD,AFG,PM", "--bench", bench});
    ASSERT_TRUE(sim.ready) << sim.stderr_text();
    ASSERT_EQ(sim.announced.size(), 4u);
    // present = 0 in [AFG] drops both AFG and AFG_2 even though --slots names AFG.
    EXPECT_EQ(sim.resources.count("AFG") + sim.resources.count("AFG_2"), 0u);
    // Four announcements: POWER, LOAD and PM, then the control socket last.
    EXPECT_TRUE(sim.announced.back().starts_with("CONTROL "));
    EXPECT_EQ(query_once(sim.port("PM"), "*IDN?"), "YOKOGAWA,760304-04-SV,91K000001,F1.01/1.00");
    // With nodata = 1 the first reading starts with NAN and the next is a plain number, so the
    // fault covers one reading only.
    EXPECT_TRUE(query_once(sim.port("PM"), ":NUMERIC:NORMAL:VALUE?").value_or("").starts_with("NAN,"));
    EXPECT_TRUE(query_once(sim.port("PM"), ":NUMERIC:NORMAL:VALUE?").value_or("").starts_with("0."));

    const std::string load = sim.resources["LOAD"];
    ASSERT_TRUE(load.starts_with("ASRL/dev/pts/") && load.ends_with("::INSTR")) << load;
    // Strips the 4-character "ASRL" prefix and 7-character "::INSTR" suffix, e.g.
    // "ASRL/dev/pts/3::INSTR" gives "/dev/pts/3".
    const std::string tty = load.substr(4, load.size() - 4 - 7);
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << tty;
    termios raw{};
    tcgetattr(fd, &raw);
    // Raw mode keeps the terminal layer from translating the CR terminator on its way to the
    // simulator.
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    ASSERT_EQ(write(fd, "ID?\r", 4), 4);
    EXPECT_EQ(read_line(fd, 2000, '\r'), "ACME,PLZ1003W,0,1.00");
    close(fd);
    // The transcript line is timestamp, tab, slot, tab, command, so a serial command is logged
    // like a TCP one.
    EXPECT_NE(slurp(transcript).find("\tLOAD\tID?\n"), std::string::npos);

    ControlClient control(sim.controlPort);
    EXPECT_EQ(control("DROP LOAD"), "ERR LOAD is on a serial line, which has no connection to drop");

    TempDir other;
    // Each of these is malformed in a different way; every one must be refused with status 2 and a
    // message that names the file.
    for (const char* broken : {"[LOAD]\nmodel = X\n", "[NOWHERE]\n", "noise = 1\n", "[MODEL]\nnoise = -1\n",
                               "[BENCH]\nslots = POWER,FRIDGE\n", "[PM]\nnodata = some\n"}) {
        BenchProcess refused({"--bench", other.file("broken.ini", broken)});
        EXPECT_FALSE(refused.ready) << broken;
        EXPECT_EQ(refused.wait_exit(), 2) << broken;
        EXPECT_NE(refused.stderr_text().find("broken.ini:"), std::string::npos) << broken;
    }
}

TEST(BenchsimProcess, TranscriptHasOneTimedLinePerCommand)
{
    TempDir dir;
    const std::string transcript = dir.file("transcript.txt");
    {
        BenchProcess sim({"--slots", "POWER,PM", "--transcript", transcript});
        ASSERT_TRUE(sim.ready);
        int fd = connect_tcp("127.0.0.1", sim.port("POWER"));
        // LF and CRLF endings are mixed on purpose; the transcript check below shows both give one
        // command each with the CR removed.
        write_all(fd, "CURR 2.00E+00\nVOLT 1.20E+01\r\nOUTP 1\n*IDN?\n");
        // Waiting for the *IDN? reply means all four commands were handled before the transcript
        // is read.
        ASSERT_TRUE(read_line(fd));
        close(fd);
        EXPECT_TRUE(query_once(sim.port("PM"), ":NUM:ITEM1 UDC,2;:NUM:ITEM1?"));
        // Flushed at once: readable while the simulator still runs.
        std::istringstream lines(slurp(transcript));
        // Six decimals of time, the slot, then the command exactly as received.
        const std::regex shape(R"((\d+\.\d{6})\t(POWER|PM)\t(.*))");
        const char* expected[][2] = {{"POWER", "CURR 2.00E+00"}, {"POWER", "VOLT 1.20E+01"}, {"POWER", "OUTP 1"},
                                     {"POWER", "*IDN?"}, {"PM", ":NUM:ITEM1 UDC,2;:NUM:ITEM1?"}};
        double previous = 0;
        std::string line;
        for (const auto& e : expected) {
            ASSERT_TRUE(std::getline(lines, line));
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
            EXPECT_EQ(m[2], e[0]);
            EXPECT_EQ(m[3], e[1]);
            // Timestamps may repeat but never go backwards.
            EXPECT_GE(std::stod(m[1]), previous);
            previous = std::stod(m[1]);
        }
        // Exactly five lines: the PM line with two commands joined by ';' is logged once.
        EXPECT_FALSE(std::getline(lines, line));
    }
}

TEST(BenchsimProcess, ControlSocketFaults)
{
    BenchProcess sim({"--control", "--noise", "0"});
    ASSERT_TRUE(sim.ready);
    ControlClient control(sim.controlPort);
    const int power = sim.port("POWER"), pm = sim.port("PM");

    EXPECT_EQ(control("SILENT POWER 1"), "OK");
    // A silent slot gives no reply within the 300 ms allowed.
    EXPECT_EQ(query_once(power, "*IDN?", 300), std::nullopt);
    EXPECT_EQ(control("SILENT POWER 0"), "OK");
    EXPECT_EQ(query_once(power, "*IDN?"), "HEWLETT-PACKARD,6032A,0,fA.01.05sB.01.01");

    EXPECT_EQ(control("GARBAGE POWER 1"), "OK");
    auto garbage = query_once(power, "*IDN?");
    ASSERT_TRUE(garbage);
    EXPECT_NE(*garbage, "HEWLETT-PACKARD,6032A,0,fA.01.05sB.01.01");
    EXPECT_EQ(control("GARBAGE POWER 0"), "OK");

    EXPECT_EQ(control("DELAY PM 400"), "OK");
    int fd = connect_tcp("127.0.0.1", pm);
    write_all(fd, "*IDN?\n");
    // With a 400 ms delay nothing arrives in the first 100 ms, but the reply does come within 3 s.
    EXPECT_EQ(read_line(fd, 100), std::nullopt) << "not before its delay";
    EXPECT_EQ(read_line(fd, 3000), "YOKOGAWA,760401,91K000001,F1.01/1.00");
    EXPECT_EQ(control("DELAY PM 0"), "OK");

    EXPECT_EQ(control("DROP PM"), "OK");
    char byte;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    // read returning 0 means end of stream: DROP closed the PM connection from the simulator's
    // side.
    EXPECT_EQ(read(fd, &byte, 1), 0) << "closed by the simulator";
    close(fd);

    EXPECT_EQ(control("OVERRANGE 1"), "OK");
    EXPECT_EQ(control("NODATA 1"), "OK");
    fd = connect_tcp("127.0.0.1", pm);
    write_all(fd, ":NUMERIC:NORMAL:VALUE?\n:NUMERIC:NORMAL:VALUE?\n:NUMERIC:NORMAL:VALUE?\n");
    // With OVERRANGE and NODATA both set, the three readings start with N, then I, then a normal
    // number, so each fault spends itself on one reading and NODATA comes first.
    EXPECT_TRUE(read_line(fd).value_or("").starts_with("N"));
    EXPECT_TRUE(read_line(fd).value_or("").starts_with("I"));
    EXPECT_TRUE(read_line(fd).value_or("").starts_with("0."));
    EXPECT_EQ(control("NODATA_AFTER_RANGE 1"), "OK");
    // After a range change the next reading is the NaN one and the one after is normal again.
    write_all(fd, ":INPUT:VOLTAGE:RANGE:ELEMENT2 1.5000E+01;:NUMERIC:NORMAL:VALUE?\n:NUMERIC:NORMAL:VALUE?\n");
    EXPECT_TRUE(read_line(fd).value_or("").starts_with("N"));
    EXPECT_TRUE(read_line(fd).value_or("").starts_with("0."));
    close(fd);

    EXPECT_TRUE(control("STATE").starts_with("duty="));
    EXPECT_EQ(control("SILENT NOWHERE 1"), "ERR unknown slot NOWHERE");
}

TEST(BenchsimProcess, HostileClientsDoNotStopTheOthers)
{
    BenchProcess sim({"--slots", "POWER"});
    ASSERT_TRUE(sim.ready);
    const int power = sim.port("POWER");
    int steady = connect_tcp("127.0.0.1", power);
    auto identity = [&] {
        write_all(steady, "*IDN?\n");
        return read_line(steady).value_or("<none>");
    };
    const std::string expected = "HEWLETT-PACKARD,6032A,0,fA.01.05sB.01.01";

    // A 1 MB line: that connection is closed and the overrun recorded.
    int flood = connect_tcp("127.0.0.1", power);
    // A megabyte with no terminator overruns the input buffer; the server closes the connection,
    // and read gives 0 or -1 depending on whether the close arrives as a reset.
    write_all(flood, std::string(1 << 20, 'A'));
    char byte;
    pollfd p{flood, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 3000), 1);
    EXPECT_LE(read(flood, &byte, 1), 0);
    close(flood);
    EXPECT_EQ(identity(), expected);
    write_all(steady, "SYST:ERR?\n");
    // The overrun is reported on a different connection, so this error queue belongs to the
    // instrument rather than to each client.
    EXPECT_EQ(read_line(steady), "-363,\"Input buffer overrun\"");
    // Gives the simulator a moment to write its log line before stderr is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(sim.stderr_text().find("connection closed"), std::string::npos);

    // Binary bytes: an error, no answer, the connection serves on.
    int binary = connect_tcp("127.0.0.1", power);
    std::string noise;
    // 37 is odd, so i * 37 + 11 mod 256 visits every byte value, zero included, 16 times over the
    // 4096 bytes.
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 37 + 11) % 256);
    write_all(binary, noise + "\n*IDN?\n");
    EXPECT_EQ(read_line(binary), expected);
    close(binary);

    // Half a command, then gone; a client that connects and vanishes.
    int half = connect_tcp("127.0.0.1", power);
    write_all(half, "VOLT 1.2");
    close(half);
    close(connect_tcp("127.0.0.1", power));
    EXPECT_EQ(identity(), expected);
    write_all(steady, "VOLT?\n");
    // A command without its terminator is dropped when the client closes, so the voltage setting
    // stays at zero.
    EXPECT_EQ(read_line(steady), "0.000000E+00") << "the half command was not executed";

    // A hundred clients at once, each answered.
    std::vector<int> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(connect_tcp("127.0.0.1", power));
    // All hundred requests are written before any reply is read, so the simulator must serve the
    // connections concurrently.
    for (int fd : many)
        write_all(fd, "*IDN?\n");
    int answered = 0;
    for (int fd : many) {
        answered += read_line(fd) == expected;
        close(fd);
    }
    EXPECT_EQ(answered, 100);
    EXPECT_EQ(identity(), expected);
    close(steady);
    EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
