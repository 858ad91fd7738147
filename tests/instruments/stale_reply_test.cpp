// A reply that comes too late, or is cut at the reader's count, never becomes
// the answer to a later query: benchsim's supply on each transport, slowed
// down past the time-out or given an identity longer than initcom reads.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "instruments/port.h"
#include "instruments/slot.h"
#include "tests/instruments/fixture.h"

namespace {

struct TransportCase {
    const char* name;
    std::vector<std::string> options;
    std::string portSettings;  // what the slot adds to benchsim's resource name
    bool dropsAnyLateReply;    // a serial line waits a late reply out for one time-out only
};

const TransportCase transports[] = {
    {"RawSocket", {"--transport", "socket"}, "", true},
    {"Vxi11", {"--transport", "vxi11", "--vxi11-base", "127.0.77.60"}, "", true},
    {"SerialLine", {"--transport", "pty"}, "::9600-8-N-1-N-\n", false},
};

const std::string LONG_IDENTITY = "HEWLETT-PACKARD,6032A," + std::string(150, '7') + ",A.01/B";

class StaleReply : public testing::TestWithParam<TransportCase> {
protected:
    void SetUp() override { start_panels(); }
    void TearDown() override { disconnect_all(); }

    // benchsim with the supply alone, the slot connected to it.
    void connect(SimBench& bench)
    {
        configure_slot(POWER, bench.resource("POWER") + GetParam().portSettings);
        ASSERT_EQ(connect_slot(POWER, "POWER"), 0);
        new_log_messages();
    }
    std::vector<std::string> options(std::vector<std::string> more) const
    {
        more.insert(more.end(), GetParam().options.begin(), GetParam().options.end());
        more.insert(more.end(), {"--slots", "POWER", "--noise", "0"});
        return more;
    }
    // Each query gets its own answer, in order, and the log stays quiet.
    void expect_own_answers(const std::string& identity)
    {
        send_command(POWER, "VOLT 12");
        send_command(POWER, "CURR 1.5");
        Reply reply;
        EXPECT_EQ(query_slot(POWER, "VOLT?", reply), 0);
        EXPECT_STREQ(reply, "1.200000E+01\n");
        EXPECT_EQ(query_slot(POWER, "CURR?", reply), 0);
        EXPECT_STREQ(reply, "1.500000E+00\n");
        EXPECT_EQ(query_slot(POWER, "*IDN?", reply), 0);
        EXPECT_EQ(std::string(reply), identity + "\n");
        EXPECT_TRUE(new_log_messages().empty());
    }
};

// benchsim delays each answer by the delay in force when the command came,
// so later answers overtake a delayed one: the late identity either has come
// before the next queries (the pause) or comes while they are made.
TEST_P(StaleReply, AReplyAfterTheTimeOutIsDroppedAndTheNextQueriesGetTheirOwn)
{
    SimBench bench(options({}));
    connect(bench);
    const std::string reply = benchConfig.instruments[POWER].resource;
    const std::string identity = reply.substr(0, reply.size() - 1);
    struct Late {
        int delayMs;
        int pauseMs;
    };
    std::vector<Late> lateReplies{{700, 400}, {700, 0}};
    if (GetParam().dropsAnyLateReply) lateReplies.push_back({1500, 0});
    for (const Late& late : lateReplies) {
        ASSERT_EQ(bench.control("DELAY POWER " + std::to_string(late.delayMs)), "OK");
        Reply timedOut;
        EXPECT_LT(query_slot(POWER, "*IDN?", timedOut), 0) << late.delayMs;
        // Each time-out follows answers, so each names the supply anew.
        EXPECT_EQ(new_log_messages(),
                  std::vector<std::string>{"   ERROR POWER Timeout expired before operation completed."});
        ASSERT_EQ(bench.control("DELAY POWER 0"), "OK");
        std::this_thread::sleep_for(std::chrono::milliseconds(late.pauseMs));
        expect_own_answers(identity);
    }
    // Every late reply has come by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    expect_own_answers(identity);
}

TEST_P(StaleReply, TheRestOfAnIdentityLongerThanInitcomReadsIsDropped)
{
    TempDir dir;
    const auto benchFile = dir.path() / "bench.ini";
    std::ofstream(benchFile) << "[POWER]\nidentity = " << LONG_IDENTITY << "\n";
    SimBench bench(options({"--bench", benchFile.string()}));
    connect(bench);
    EXPECT_EQ(std::string(benchConfig.instruments[POWER].resource), LONG_IDENTITY.substr(0, 100));
    expect_own_answers(LONG_IDENTITY);
}

INSTANTIATE_TEST_SUITE_P(Transports, StaleReply, testing::ValuesIn(transports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
