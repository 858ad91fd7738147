// The wait hook: it runs in short slices while an exchange waits on a silent
// instrument or a slow name server, never when the reply is already there,
// the exchange still ends at its time-out, and a call the hook makes on the
// session it is waiting on fails at once instead of locking the thread out.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/net.h"
#include "driver/visa.h"
#include "driver/wait.h"
#include "tests/driver/peers.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned TIMEOUT_MS = 300;

// Answers "ECHO?" with itself and nothing else.
PeerReply echo_only(const std::string& line)
{
    if (line == "ECHO?") return {line + "\n"};
    return {};
}

int hookCalls = 0;
void count_call() { ++hookCalls; }

struct WaitHookTest : ::testing::Test {
    LinePeer peer{echo_only};
    ViSession rm = 0;
    ViSession vi = 0;

    void SetUp() override
    {
        hookCalls = 0;
        ASSERT_EQ(visa_open_default_rm(&rm), VI_SUCCESS);
        vi = open_session();
    }
    void TearDown() override
    {
        set_wait_hook(nullptr);
        visa_close(vi);
    }
    ViSession open_session()
    {
        ViSession session = 0;
        EXPECT_EQ(visa_open(rm, peer.resource().c_str(), 0, 0, &session), VI_SUCCESS) << visa_last_error();
        EXPECT_EQ(visa_set_attribute(session, VI_ATTR_TMO_VALUE, TIMEOUT_MS), VI_SUCCESS);
        return session;
    }
};

ViStatus send(ViSession session, const std::string& text)
{
    ViUInt32 written = 0;
    return visa_write(session, reinterpret_cast<const ViByte*>(text.data()), ViUInt32(text.size()), &written);
}

std::string reply(ViSession session, ViStatus* status = nullptr)
{
    ViByte buffer[64];
    ViUInt32 got = 0;
    const ViStatus result = visa_read(session, buffer, sizeof buffer, &got);
    if (status) *status = result;
    return std::string(reinterpret_cast<char*>(buffer), got);
}

TEST_F(WaitHookTest, SilentInstrumentRunsTheHookInSlicesUntilTheTimeOut)
{
    set_wait_hook(count_call);
    ASSERT_EQ(send(vi, "MEAS?"), VI_SUCCESS);
    const auto start = Clock::now();
    ViStatus status = VI_SUCCESS;
    reply(vi, &status);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(status, VI_ERROR_TMO);
    EXPECT_GE(waited, std::chrono::milliseconds(TIMEOUT_MS));
    EXPECT_LT(waited, std::chrono::milliseconds(TIMEOUT_MS) + 200ms);
    // One call per slice: about six; a busy machine may stretch slices.
    EXPECT_GE(hookCalls, 3);
}

TEST_F(WaitHookTest, ReplyAlreadyThereNeverRunsTheHook)
{
    ASSERT_EQ(send(vi, "ECHO?"), VI_SUCCESS);
    for (int tries = 0; tries < 100 && peer.lines().empty(); ++tries) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // the peer answers as soon as it has the line
    set_wait_hook(count_call);
    EXPECT_EQ(reply(vi), "ECHO?\n");
    EXPECT_EQ(hookCalls, 0);
}

// VXI-11: the instrument holds its device_read for the whole I/O time-out.
TEST_F(WaitHookTest, SilentVxi11InstrumentRunsTheHookInSlicesUntilTheTimeOut)
{
    Vxi11Peer instrument("127.0.77.91");
    instrument.set_mode(Vxi11Peer::Mode::SILENT);
    ViSession link = 0;
    ASSERT_EQ(visa_open(rm, instrument.resource().c_str(), 0, 0, &link), VI_SUCCESS) << visa_last_error();
    ASSERT_EQ(visa_set_attribute(link, VI_ATTR_TMO_VALUE, TIMEOUT_MS), VI_SUCCESS);
    set_wait_hook(count_call);
    ASSERT_EQ(send(link, "MEAS?"), VI_SUCCESS);
    const auto start = Clock::now();
    ViStatus status = VI_SUCCESS;
    reply(link, &status);
    EXPECT_EQ(status, VI_ERROR_TMO);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(TIMEOUT_MS) + 200ms);
    EXPECT_GE(hookCalls, 3);
    set_wait_hook(nullptr);
    EXPECT_EQ(visa_close(link), VI_SUCCESS);
}

// What the hook did on its first call.
struct FromHook {
    ViSession waiting = 0;
    ViSession other = 0;
    ViStatus write = VI_SUCCESS, read = VI_SUCCESS, clear = VI_SUCCESS, close = VI_SUCCESS;
    std::string otherReply;
    bool done = false;
};
FromHook fromHook;

void use_sessions_once()
{
    if (fromHook.done) return;
    fromHook.done = true;
    ViByte buffer[8];
    ViUInt32 got = 0;
    fromHook.write = send(fromHook.waiting, "ECHO?");
    fromHook.read = visa_read(fromHook.waiting, buffer, sizeof buffer, &got);
    fromHook.clear = visa_clear(fromHook.waiting);
    fromHook.close = visa_close(fromHook.waiting);
    if (send(fromHook.other, "ECHO?") == VI_SUCCESS) fromHook.otherReply = reply(fromHook.other);
}

TEST_F(WaitHookTest, CallsFromTheHookFailOnTheWaitingSessionAndWorkOnOthers)
{
    const ViSession other = open_session();
    fromHook = FromHook();
    fromHook.waiting = vi;
    fromHook.other = other;
    set_wait_hook(use_sessions_once);
    ASSERT_EQ(send(vi, "MEAS?"), VI_SUCCESS);
    const auto start = Clock::now();
    ViStatus status = VI_SUCCESS;
    reply(vi, &status);
    EXPECT_EQ(status, VI_ERROR_TMO);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(TIMEOUT_MS) + 200ms);
    ASSERT_TRUE(fromHook.done);
    EXPECT_EQ(fromHook.write, VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(fromHook.read, VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(fromHook.clear, VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(fromHook.close, VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(fromHook.otherReply, "ECHO?\n");
    // The waiting session is still open and whole.
    set_wait_hook(nullptr);
    ASSERT_EQ(send(vi, "ECHO?"), VI_SUCCESS);
    EXPECT_EQ(reply(vi), "ECHO?\n");
    EXPECT_EQ(visa_close(other), VI_SUCCESS);
}

bool slow_lookup(const std::string&, in_addr& found, std::string&)
{
    std::this_thread::sleep_for(300ms);
    return inet_pton(AF_INET, "127.0.0.1", &found) == 1;
}

TEST_F(WaitHookTest, SlowNameServerRunsTheHook)
{
    set_host_lookup(slow_lookup);
    set_wait_hook(count_call);
    sockaddr_in address;
    std::string why;
    EXPECT_TRUE(resolve_ipv4("bench-meter", address, why, deadline_after(1000))) << why;
    set_host_lookup(nullptr);
    EXPECT_GE(hookCalls, 2);
}

}  // namespace
