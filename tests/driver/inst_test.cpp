// The inst entry points: null handles, the not-supported warnings, the error
// report, simulation, the reset step, attributes and the session lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "driver/engine.h"
#include "driver/inst.h"
#include "tests/driver/peers.h"

namespace {

// Template for the report an open records when its handle out-parameter is null. Both %d take the
// parameter's position, so position 4 gives "Hex 0xBFFC0004" and "Parameter 4 invalid.".
constexpr const char* NULL_HANDLE_REPORT =
    "Primary Error: (Hex 0xBFFA000F) Invalid parameter.\n"
    "Secondary Error: (Hex 0xBFFC000%d) Parameter %d invalid.\n"
    "Elaboration: Null address for Instrument Handle";

// The single %d digit in the hex code keeps the expected code eight digits long only for positions
// 1 to 9.
std::string null_handle_report(int position)
{
    char text[256];
    // The 256-byte buffer is far larger than the report, so snprintf never cuts the expected text.
    snprintf(text, sizeof text, NULL_HANDLE_REPORT, position, position);
    return text;
}

// The handle is the fourth parameter of inst_init and the fifth of inst_InitWithOptions, so the
// same null pointer gives reports naming positions 4 and 5.
TEST(InstInit, NullHandleIsRecordedWithItsParameterPosition)
{
    EXPECT_EQ(inst_init("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, nullptr), IVI_ERROR_INVALID_PARAMETER);
    // The later GetError expects position 5, and a record is only written when it is empty. The
    // test therefore relies on this read taking the position-4 report off session 0.
    EXPECT_EQ(recorded_error(0), null_handle_report(4));
    EXPECT_EQ(inst_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, "", nullptr),
              IVI_ERROR_INVALID_PARAMETER);
    ViStatus code = 0;
    char description[512];
    // A 512-byte buffer holds the whole report, so GetError returns VI_SUCCESS rather than a size.
    EXPECT_EQ(inst_GetError(0, &code, sizeof description, description), VI_SUCCESS);
    EXPECT_EQ(code, IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(std::string(description), null_handle_report(5));
}

// Fixture with a live session to a peer whose handler returns an empty PeerReply for every line,
// so it never answers.
class LiveSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the identification query and reset both off, SetUp sends nothing. Tests can then
        // check peer.lines() from empty.
        ASSERT_EQ(inst_init(peer.resource().c_str(), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    }
    void TearDown() override
    {
        // Only a nonzero handle is closed. Tests that close the session themselves set vi back to
        // 0.
        if (vi) inst_close(vi);
    }
    LinePeer peer{[](const std::string&) { return PeerReply{}; }};
    ViSession vi = 0;
};

TEST_F(LiveSession, IdentificationAndResetAreNotSupportedButTheOpenSucceeds)
{
    ViSession asked = 0;
    // Asking for both unsupported steps still opens the session. Their warnings go into the
    // session's record, not into the returned status.
    EXPECT_EQ(inst_init(peer.resource().c_str(), VI_TRUE, VI_TRUE, &asked), VI_SUCCESS);
    ASSERT_NE(asked, 0u);
    ViStatus code = 0;
    char description[512];
    inst_GetError(asked, &code, sizeof description, description);
    EXPECT_EQ(code, VI_WARN_NSUP_ID_QUERY);  // the first warning stays
    EXPECT_STREQ(description, "Primary Error: (Hex 0x3FFC0101) Identification query not supported.\n");
    EXPECT_TRUE(peer.lines().empty());  // nothing was sent for either
    inst_close(asked);
}

// GetError follows a size protocol. A zero size with a null buffer returns the bytes needed. A
// too-small buffer gets a cut copy and the same count. A big enough buffer gets the whole text,
// and the record is cleared.
TEST_F(LiveSession, GetErrorGivesTheNeededSizeACutTextOrTheWholeText)
{
    ViInt16 result = 0;
    EXPECT_EQ(inst_self_test(vi, &result, nullptr), IVI_ERROR_INVALID_PARAMETER);
    const std::string full =
        "Primary Error: (Hex 0xBFFA000F) Invalid parameter.\n"
        "Secondary Error: (Hex 0xBFFC0003) Parameter 3 invalid.\n"
        "Elaboration: Null address for Test Message";
    // The count includes the terminating NUL, so it is one more than the text's length.
    const ViInt32 needed = ViInt32(full.size() + 1);

    ViStatus code = 0;
    EXPECT_EQ(inst_GetError(vi, &code, 0, nullptr), needed);
    // A null code pointer with size 0 is still a size query and does not clear the record.
    EXPECT_EQ(inst_GetError(vi, nullptr, 0, nullptr), needed);  // the record stays
    char cut[16];
    memset(cut, '#', sizeof cut);
    // With size 10, nine characters and a NUL are written and the full count comes back, because
    // the text did not fit.
    EXPECT_EQ(inst_GetError(vi, &code, 10, cut), needed);
    EXPECT_STREQ(cut, full.substr(0, 9).c_str());
    // Index 11 still holding '#' shows nothing was written past the given size.
    EXPECT_EQ(cut[11], '#');
    // The cut read cleared the record, so an empty text needs just its NUL: 1.
    EXPECT_EQ(inst_GetError(vi, &code, 0, nullptr), 1);  // read and cleared
    char empty[8] = "x";
    EXPECT_EQ(inst_GetError(vi, &code, sizeof empty, empty), VI_SUCCESS);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(code, 0);

    // Repeating the null-message call fills the now-empty record again.
    inst_self_test(vi, &result, nullptr);
    char whole[512];
    EXPECT_EQ(inst_GetError(vi, &code, sizeof whole, whole), VI_SUCCESS);
    EXPECT_EQ(std::string(whole), full);
    EXPECT_EQ(code, IVI_ERROR_INVALID_PARAMETER);

    // With a nonzero size, a null code or description pointer is an invalid parameter rather than
    // a size query.
    EXPECT_EQ(inst_GetError(vi, nullptr, sizeof whole, whole), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_NE(recorded_error(vi).find("Null address for Error"), std::string::npos);
    EXPECT_EQ(inst_GetError(vi, &code, sizeof whole, nullptr), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_NE(recorded_error(vi).find("Null address for Description"), std::string::npos);
}

TEST_F(LiveSession, UnsupportedQueriesWarnAndLeaveTheirOutputsAlone)
{
    ViInt16 result = 42;
    char message[256] = "kept";
    // Each query returns its not-supported warning and writes neither its number nor its message.
    // The revision query still fills the driver revision, which starts with "inst ".
    EXPECT_EQ(inst_self_test(vi, &result, message), VI_WARN_NSUP_SELF_TEST);
    EXPECT_EQ(result, 42);
    EXPECT_STREQ(message, "kept");
    ViInt32 errorCode = 7;
    EXPECT_EQ(inst_error_query(vi, &errorCode, message), VI_WARN_NSUP_ERROR_QUERY);
    EXPECT_EQ(errorCode, 7);
    char driver[256];
    char firmware[256];
    EXPECT_EQ(inst_revision_query(vi, driver, firmware), VI_WARN_NSUP_REV_QUERY);
    EXPECT_EQ(std::string(driver).rfind("inst ", 0), 0u);

    // Clearing first makes the first null case below the report that stays.
    inst_ClearError(vi);
    struct NullCase {
        ViStatus status;
        const char* text;
    };
    // Every entry passes one null output. The null check comes before the not-supported warning,
    // so all of them return INVALID_PARAMETER.
    const NullCase nulls[] = {
        {inst_self_test(vi, nullptr, message), "Null address for Test Result"},
        {inst_revision_query(vi, nullptr, firmware), "Null address for Driver Revision"},
        {inst_revision_query(vi, driver, nullptr), "Null address for Instrument Revision"},
        {inst_error_query(vi, nullptr, message), "Null address for Error Code"},
        {inst_error_query(vi, &errorCode, nullptr), "Null address for Error Message"},
        {inst_error_message(vi, 0, nullptr), "Null address for Error Message"},
    };
    for (const NullCase& c : nulls) EXPECT_EQ(c.status, IVI_ERROR_INVALID_PARAMETER) << c.text;
    // Each records its text, but only into an empty record: the first stays.
    EXPECT_NE(recorded_error(vi).find("Null address for Test Result"), std::string::npos);
}

TEST_F(LiveSession, ResetSendsHeadersOffAndWarns)
{
    // The reset step is reported as not supported, yet both calls still send ":HEADERS OFF".
    EXPECT_EQ(inst_reset(vi), VI_WARN_NSUP_RESET);
    EXPECT_EQ(inst_ResetWithDefaults(vi), VI_SUCCESS);
    // The peer receives on its own thread. This waits up to about 200 ms (100 polls of 2 ms) for
    // both lines.
    for (int i = 0; i < 100 && peer.lines().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{":HEADERS OFF", ":HEADERS OFF"}));
    EXPECT_EQ(inst_Disable(vi), VI_SUCCESS);
}

// The descriptor and I/O session are read-only, while range check can be read and written. A wrong
// type, an unknown id (999) or a channel name on a session attribute each fail with their own
// code.
TEST_F(LiveSession, AttributesKeepTheirAccessRules)
{
    char name[256];
    EXPECT_EQ(inst_GetAttributeViString(vi, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, sizeof name, name), VI_SUCCESS);
    EXPECT_EQ(std::string(name), peer.resource());
    EXPECT_EQ(inst_SetAttributeViString(vi, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, "x"), IVI_ERROR_ATTR_NOT_WRITABLE);
    ViSession io = 0;
    EXPECT_EQ(inst_GetAttributeViSession(vi, "", IVI_ATTR_IO_SESSION, &io), VI_SUCCESS);
    EXPECT_NE(io, 0u);
    EXPECT_EQ(inst_SetAttributeViSession(vi, "", IVI_ATTR_IO_SESSION, 0), IVI_ERROR_ATTR_NOT_WRITABLE);
    EXPECT_EQ(inst_SetAttributeViBoolean(vi, "", IVI_ATTR_RANGE_CHECK, VI_FALSE), VI_SUCCESS);
    ViBoolean rangeCheck = VI_TRUE;
    EXPECT_EQ(inst_GetAttributeViBoolean(vi, "", IVI_ATTR_RANGE_CHECK, &rangeCheck), VI_SUCCESS);
    EXPECT_EQ(rangeCheck, VI_FALSE);
    ViInt32 number = 0;
    EXPECT_EQ(inst_GetAttributeViInt32(vi, "", IVI_ATTR_RANGE_CHECK, &number), IVI_ERROR_TYPES_DO_NOT_MATCH);
    EXPECT_EQ(inst_GetAttributeViInt32(vi, "", 999, &number), IVI_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(inst_CheckAttributeViBoolean(vi, "CH1", IVI_ATTR_CACHE, VI_TRUE), IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED);
    // Attribute strings use the same size protocol as GetError: length plus the terminator.
    EXPECT_EQ(inst_GetAttributeViString(vi, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, nullptr),
              ViInt32(peer.resource().size() + 1));
}

TEST_F(LiveSession, TheSessionLockMakesOtherThreadsWait)
{
    ViBoolean held = VI_FALSE;
    ASSERT_EQ(inst_LockSession(vi, &held), VI_SUCCESS);
    EXPECT_EQ(held, VI_TRUE);
    // The holder locking again gets VI_SUCCESS, and one unlock then releases the lock.
    EXPECT_EQ(inst_LockSession(vi, &held), VI_SUCCESS);  // already held: not taken twice
    std::atomic<bool> done{false};
    std::thread other([&] {
        inst_Disable(vi);
        done = true;
    });
    // The 30 ms give the other thread time to reach the lock. done still being false shows that
    // Disable is waiting on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    EXPECT_EQ(inst_UnlockSession(vi, &held), VI_SUCCESS);
    EXPECT_EQ(held, VI_FALSE);
    other.join();
    EXPECT_TRUE(done);
}

// After close, the handle is stale. Its calls fail with INVALID_SESSION_HANDLE, and their report
// lands on session 0.
TEST_F(LiveSession, AClosedHandleIsStale)
{
    ASSERT_EQ(inst_close(vi), VI_SUCCESS);
    EXPECT_EQ(inst_WriteInstrData(vi, "*RST"), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(inst_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_NE(recorded_error(0).find("The session handle is not valid."), std::string::npos);
    // Zeroing the handle keeps TearDown from closing it a second time.
    vi = 0;
}

TEST(Simulation, ASimulatedSessionReachesNothing)
{
    ViSession vi = 0;
    // Nothing listens on this port: a live open would fail.
    ASSERT_EQ(inst_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, "Simulate=1", &vi), VI_SUCCESS);
    // Starting at 1 shows that the get writes 0 for a simulated session.
    ViSession io = 1;
    inst_GetAttributeViSession(vi, "", IVI_ATTR_IO_SESSION, &io);
    EXPECT_EQ(io, 0u);
    EXPECT_EQ(inst_reset(vi), VI_WARN_NSUP_RESET);
    EXPECT_EQ(inst_WriteInstrData(vi, "*IDN?"), VI_SUCCESS);
    ViByte reply[10];
    // Starting at 5 shows that a simulated read sets the count to 0.
    ViInt32 got = 5;
    EXPECT_EQ(inst_ReadInstrData(vi, sizeof reply, reply, &got), VI_SUCCESS);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(inst_close(vi), VI_SUCCESS);  // no I/O session to close
}

TEST(Options, UnknownOptionsFailTheOpen)
{
    // Starting nonzero shows that a failed open sets the handle to 0.
    ViSession vi = 3;
    // Options are comma-separated. An unknown name fails the open and is named in the report, and
    // a known name with an unreadable value fails with BAD_OPTION_VALUE.
    EXPECT_EQ(inst_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", 0, 0, "Simulate=1, Turbo=1", &vi),
              IVI_ERROR_BAD_OPTION_NAME);
    EXPECT_NE(recorded_error(0).find("Turbo"), std::string::npos);
    EXPECT_EQ(inst_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", 0, 0, "Simulate=maybe", &vi),
              IVI_ERROR_BAD_OPTION_VALUE);
    EXPECT_EQ(vi, 0u);
}

TEST(ErrorMessage, SessionZeroUsesTheStandardTexts)
{
    char message[256];
    EXPECT_EQ(inst_error_message(0, VI_ERROR_TMO, message), VI_SUCCESS);
    EXPECT_STREQ(message, "Timeout expired before operation completed.");
    EXPECT_EQ(inst_error_message(0, VI_WARN_NSUP_RESET, message), VI_SUCCESS);
    EXPECT_STREQ(message, "Reset not supported.");
    // Only session 0 gives the standard texts without an open session. An unknown handle fails
    // instead.
    EXPECT_EQ(inst_error_message(12345, VI_ERROR_TMO, message), IVI_ERROR_INVALID_SESSION_HANDLE);
    // Reads away the invalid-handle report left on session 0.
    recorded_error(0);
}

}  // namespace
