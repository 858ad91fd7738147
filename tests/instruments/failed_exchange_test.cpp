// An instrument that stops working mid-campaign names itself in the log: one
// "   ERROR <SLOT> ..." line at the first failed exchange, none for the
// failures that follow, one more once it has worked and failed anew; and no
// exchange with it outlasts its time-out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "instruments/pm.h"
#include "instruments/port.h"
#include "instruments/slot.h"
#include "tests/instruments/fixture.h"
#include "toolkit/log.h"

namespace {

using namespace std::chrono_literals;

class FailedExchangeTest : public testing::Test {
protected:
    void SetUp() override
    {
        start_panels();
        verboseLog = 0;
        new_log_messages();
    }
    void TearDown() override { disconnect_all(); }

    // The log's error lines since the last call.
    static std::vector<std::string> new_errors()
    {
        std::vector<std::string> errors;
        for (const std::string& line : new_log_messages())
            if (line.rfind("   ERROR ", 0) == 0) errors.push_back(line);
        return errors;
    }
    // Reads the meter's voltage, within the bound an exchange may take.
    static void read_volt()
    {
        double volt = 0.0;
        const auto start = std::chrono::steady_clock::now();
        read_PM_volt(volt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
};

constexpr const char* SILENT_PM = "   ERROR PM Timeout expired before operation completed.";

TEST_F(FailedExchangeTest, ASilentMeterIsNamedOncePerFailureSpell)
{
    SimBench bench({"--slots", "PM"});
    configure_slot(PM, bench.resource("PM"));
    ASSERT_EQ(connect_slot(PM, "PM"), 0);
    read_volt();
    EXPECT_THAT(new_errors(), testing::IsEmpty());

    ASSERT_EQ(bench.control("SILENT PM 1"), "OK");
    read_volt();
    init_PM_measure();  // commands in between go through and prove nothing
    read_volt();
    EXPECT_THAT(new_errors(), testing::ElementsAre(SILENT_PM));

    ASSERT_EQ(bench.control("SILENT PM 0"), "OK");
    read_volt();
    EXPECT_THAT(new_errors(), testing::IsEmpty());
    ASSERT_EQ(bench.control("SILENT PM 1"), "OK");
    read_volt();
    EXPECT_THAT(new_errors(), testing::ElementsAre(SILENT_PM));
}

// A reply cut before its end is a failed exchange; the slot's other
// exchanges that work in between do not end the spell.
TEST_F(FailedExchangeTest, AHalfSentReplyNamesTheMeter)
{
    ReplyPeer peer([](const std::string& command) -> std::optional<std::string> {
        if (command.find('?') == std::string::npos) return std::nullopt;
        if (command.find("*IDN?") != std::string::npos) return std::string("YOKOGAWA,WT310,1,F1.01\n");
        return std::string("1.5E+00,2.0");  // no terminator: the rest never comes
    });
    configure_slot(PM, peer.resource());
    ASSERT_EQ(connect_slot(PM, "PM"), 0);
    read_volt();
    read_volt();
    EXPECT_THAT(new_errors(), testing::ElementsAre(SILENT_PM));
}

}  // namespace
