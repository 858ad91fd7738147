// Host names in resource names, through a stub in place of the name server
// (a test never asks the machine's): numbers need no lookup, a name is
// resolved or refused, and a silent name server fails the open within its
// time-out instead of freezing it.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "driver/inst.h"
#include "driver/net.h"
#include "tests/driver/peers.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> lookups{0};

// The one host name these tests use. Only the stubs below know it; the
// machine's resolver is never asked (the fixture's guard fails a test that
// would reach it).
constexpr const char* STUB_HOST = "bench-psu";

// Knows one name, on loopback.
bool answering_lookup(const std::string& host, in_addr& found, std::string& why)
{
    ++lookups;
    if (host == STUB_HOST) return inet_pton(AF_INET, "127.0.0.1", &found) == 1;
    why = "Name or service not known";
    return false;
}

// A name server that answers long after any time-out.
bool silent_lookup(const std::string&, in_addr&, std::string& why)
{
    ++lookups;
    std::this_thread::sleep_for(30s);
    why = "answered too late";
    return false;
}

// In place until a test installs its own stub.
bool unexpected_lookup(const std::string& host, in_addr&, std::string& why)
{
    ADD_FAILURE() << "a lookup of " << host << " with no stub installed";
    why = "no stub";
    return false;
}

class Resolve : public ::testing::Test {
protected:
    void SetUp() override
    {
        lookups = 0;
        set_host_lookup(unexpected_lookup);
    }
    void TearDown() override { set_host_lookup(nullptr); }
};

TEST_F(Resolve, NumbersNeedNoLookupAndNamesAreLookedUp)
{
    set_host_lookup(answering_lookup);
    sockaddr_in address;
    std::string why;
    ASSERT_TRUE(resolve_ipv4("127.0.0.5", address, why, deadline_after(500)));
    EXPECT_EQ(address_text(address), "127.0.0.5:0");
    EXPECT_EQ(lookups, 0);

    ASSERT_TRUE(resolve_ipv4(STUB_HOST, address, why, deadline_after(500)));
    EXPECT_EQ(address_text(address), "127.0.0.1:0");
    EXPECT_FALSE(resolve_ipv4("no-such-bench", address, why, deadline_after(500)));
    EXPECT_EQ(why, "cannot resolve host no-such-bench: Name or service not known");
    EXPECT_EQ(lookups, 2);
}

TEST_F(Resolve, ASilentNameServerFailsAtTheDeadline)
{
    set_host_lookup(silent_lookup);
    sockaddr_in address;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(resolve_ipv4(STUB_HOST, address, why, deadline_after(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(why, std::string("cannot resolve host ") + STUB_HOST + ": no answer from the name server within the time-out");
    EXPECT_EQ(lookups, 1);
}

// Through the driver: a resource name with a host name reaches the instrument,
// and a silent name server fails the open (no session) within its time-out.
TEST_F(Resolve, ASessionOpensByHostNameOrFailsWithinItsTimeOut)
{
    LinePeer peer([](const std::string& line) { return PeerReply{line + "\n"}; });
    const std::string byName = std::string("TCPIP0::") + STUB_HOST + "::" + std::to_string(peer.port()) + "::SOCKET";

    set_host_lookup(answering_lookup);
    ViSession vi = 0;
    ASSERT_EQ(inst_init(byName.c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(inst_WriteInstrData(vi, "PING\n"), VI_SUCCESS);
    inst_close(vi);

    set_host_lookup(silent_lookup);
    vi = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(inst_init(byName.c_str(), VI_FALSE, VI_FALSE, &vi), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
