// One operating point acquired from a power meter whose replies are written
// here by hand: the limits compared at their very edge, the efficiency and
// the error bounds of that point worked out on paper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "campaign/measure_point.h"
#include "instruments/pm.h"
#include "model/campaign_state.h"
#include "tests/instruments/fixture.h"
#include "toolkit/log.h"

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// Element 1 on its 15 V and 20 A ranges, element 2 on 15 V and 30 A.
constexpr const char* CURRENT_RANGES = ":CURR:RANG:ELEM 2.0E+01;ELEM2 3.0E+01\n";
constexpr const char* VOLTAGE_RANGES = ":VOLT:RANG:ELEM 1.5E+01;ELEM2 1.5E+01\n";

// A meter that identifies as the general model and gives this one reading
// (items in the instrument's order: Vout, Iin, Pin, Vin, Iout, Pout, then elements 3 and 4).
class HandWrittenMeter {
public:
    explicit HandWrittenMeter(std::string reading)
        : reading_(std::move(reading)), peer_([this](const std::string& command) -> std::optional<std::string> {
              if (command == "*IDN?") return std::string("YOKOGAWA,760201,91K000001,F1.01/F2.02\n");
              if (command == ":NUMERIC:NORMAL:VALUE?") return reading_;
              if (command == ":INPUT:CURRENT:RANGE?") return std::string(CURRENT_RANGES);
              if (command == ":INPUT:VOLTAGE:RANGE?") return std::string(VOLTAGE_RANGES);
              return std::nullopt;
          })
    {
        configure_slot(PM, peer_.resource());
        init_PM(PM);
        new_log_messages();
    }
    ~HandWrittenMeter() { disconnect_all(); }

private:
    std::string reading_;
    ReplyPeer peer_;
};

struct LimitCase {
    const char* name;
    const char* vout;
    const char* iin;
    bool stops;
    const char* logged;  // the error line, or null
};

class PointLimits : public testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override
    {
        start_panels();
        verboseLog = 0;
        stopRequested = 0;
        consigne = Consigne{};
        consigne.Iin_MAX = 10;
        consigne.Vout_MAX = 15;
    }
};

// The limits are reached at the limit itself: a reading equal to Iin_MAX or
// Vout_MAX stops the campaign, one a hundredth below does not.
TEST_P(PointLimits, StopExactlyFromTheLimitOn)
{
    const LimitCase& c = GetParam();
    HandWrittenMeter meter(std::string(c.vout) + "," + c.iin + ",1.2E+02,1.2E+01,2.0E+01,1.0E+02,0,0,0,0,0,0\n");
    fnct_measure_PM();
    EXPECT_EQ(stopRequested, c.stops ? 1 : 0);
    const std::vector<std::string> log = new_log_messages();
    if (c.logged)
        EXPECT_THAT(log, Contains(c.logged));
    else
        EXPECT_THAT(log, Not(Contains(HasSubstr("ERROR"))));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PointLimits,
    testing::Values(LimitCase{"BelowBoth", "1.499E+01", "9.99E+00", false, nullptr},
                    LimitCase{"InputCurrentAtItsLimit", "5.0E+00", "1.0E+01", true, "   ERROR Iin(10.00)>=10.00"},
                    LimitCase{"InputCurrentAbove", "5.0E+00", "1.001E+01", true, "   ERROR Iin(10.01)>=10.00"},
                    LimitCase{"OutputVoltageAtItsLimit", "1.5E+01", "2.0E+00", true, "   ERROR Vout(15.00)>=15.00"}),
    [](const auto& info) { return std::string(info.param.name); });

// 100 W out of 120 W in, read on the ranges above; every figure below is
// worked out by hand from the meter's accuracy: 0.05 % of the reading plus
// 0.05 % of the range, and for a power 0.05 % of the reading plus 0.1 % of
// the product of its element's two ranges.
TEST(PointFigures, EfficiencyAndBoundsOfAHandWrittenReading)
{
    start_panels();
    verboseLog = 0;
    stopRequested = 0;
    consigne = Consigne{};
    consigne.Iin_MAX = 50, consigne.Vout_MAX = 50;
    HandWrittenMeter meter("5.0E+00,1.0E+01,1.2E+02,1.2E+01,2.0E+01,1.0E+02,0,0,0,0,0,0\n");
    fnct_measure_PM();
    fnct_cal_err();
    const MeasurePoint& p = measurePoint;
    EXPECT_EQ(p.Vin, 12);
    EXPECT_EQ(p.CalIin, 20);
    EXPECT_EQ(p.CalIout, 30);
    EXPECT_NEAR(p.Efficiency, 83.3333333, 1e-6);  // 100 / 120
    EXPECT_NEAR(p.ErrVin, 0.0135, 1e-12);         // 0.006 + 0.0075
    EXPECT_NEAR(p.ErrIin, 0.015, 1e-12);          // 0.005 + 0.01
    EXPECT_NEAR(p.ErrVout, 0.01, 1e-12);          // 0.0025 + 0.0075
    EXPECT_NEAR(p.ErrIout, 0.025, 1e-12);         // 0.01 + 0.015
    EXPECT_NEAR(p.ErrPin, 0.36, 1e-12);           // 0.06 + 15 x 20 x 0.001
    EXPECT_NEAR(p.ErrPout, 0.5, 1e-12);           // 0.05 + 15 x 30 x 0.001
    // The file's names: "Max" holds the lower bound, "Min" the upper one.
    EXPECT_NEAR(p.ErrMaxEfficiency, 82.6687, 1e-4);  // 99.5 / 120.36
    EXPECT_NEAR(p.ErrMinEfficiency, 84.0020, 1e-4);  // 100.5 / 119.64
}

}  // namespace
