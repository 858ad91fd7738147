// Error bounds against values worked out by hand from the power meter's
// accuracy (0.05 % of the reading plus 0.05 % of the range; for a power 0.05 %
// of the reading plus 0.1 % of the product of the element's two ranges): a
// bound grows with the reading's magnitude whatever its sign, the upper
// efficiency bound is infinite once ErrPin reaches Pin, the data row writes
// that as a text readers take for infinity, the plot draws its bar to the
// edge, and the report says which column holds which bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "campaign/dat_file.h"
#include "campaign/measure_point.h"
#include "campaign/result_files.h"
#include "campaign/results.h"
#include "tests/campaign/campaign_bench.h"
#include "toolkit/toolkit.h"

using testing::HasSubstr;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

struct BoundCase {
    const char* what;
    MeasurePoint point;  // readings and ranges only
    double errVin, errIin, errPin, errVout, errIout, errPout;
    double upper, lower;  // ErrMinEfficiency, ErrMaxEfficiency
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.what; }

MeasurePoint readings(double vin, double calVin, double iin, double calIin, double pin, double vout, double calVout,
                      double iout, double calIout, double pout)
{
    MeasurePoint p{};
    p.Vin = vin, p.CalVin = calVin, p.Iin = iin, p.CalIin = calIin, p.Pin = pin;
    p.Vout = vout, p.CalVout = calVout, p.Iout = iout, p.CalIout = calIout, p.Pout = pout;
    return p;
}

const BoundCase boundCases[] = {
    // The first row of the README's sample file:
    // ErrVin  = 12.005 x 0.0005 + 15 x 0.0005            = 0.0060025 + 0.0075 = 0.0135025
    // ErrIin  = 0.44512 x 0.0005 + 0.5 x 0.0005          = 0.00022256 + 0.00025 = 0.00047256
    // ErrPin  = 5.3217 x 0.0005 + 15 x 0.5 x 0.001       = 0.00266085 + 0.0075 = 0.01016085
    // ErrVout = 4.9631 x 0.0005 + 15 x 0.0005            = 0.00248155 + 0.0075 = 0.00998155
    // ErrIout = 1.0007 x 0.0005 + 2 x 0.0005             = 0.00050035 + 0.001 = 0.00150035
    // ErrPout = 4.9620 x 0.0005 + 15 x 2 x 0.001         = 0.002481 + 0.03 = 0.032481
    // upper   = 100 x (4.9620 + 0.032481) / (5.3217 - 0.01016085) = 499.4481 / 5.31153915 = 94.030767
    // lower   = 100 x (4.9620 - 0.032481) / (5.3217 + 0.01016085) = 492.9519 / 5.33186085 = 92.454007
    {"readme_sample_row", readings(12.005, 15, 0.44512, 0.5, 5.3217, 4.9631, 15, 1.0007, 2, 4.9620), 0.0135025,
     0.00047256, 0.01016085, 0.00998155, 0.00150035, 0.032481, 94.030767, 92.454007},
    // Iout -0.01 A on the 0.5 A range: 0.01 x 0.0005 + 0.5 x 0.0005 = 0.000005 + 0.00025 = 0.000255,
    // above the range's own share (0.00025), where the reading's sign gave 0.000245.
    // Pout -20 W on 1.5 V x 0.5 A: 20 x 0.0005 + 1.5 x 0.5 x 0.001 = 0.01 + 0.00075 = 0.01075, where the sign
    // gave -0.00925. Vin 10 V on 15 V: 0.005 + 0.0075 = 0.0125; Iin 2 A on 5 A: 0.001 + 0.0025 = 0.0035;
    // Pin 20 W on 15 V x 5 A: 0.01 + 0.075 = 0.085; Vout 1.2 V on 1.5 V: 0.0006 + 0.00075 = 0.00135.
    // upper = 100 x (-20 + 0.01075) / (20 - 0.085) = -1998.925 / 19.915 = -100.37283
    // lower = 100 x (-20 - 0.01075) / (20 + 0.085) = -2001.075 / 20.085 = -99.630321
    {"negative_output_readings", readings(10, 15, 2, 5, 20, 1.2, 1.5, -0.01, 0.5, -20), 0.0125, 0.0035, 0.085,
     0.00135, 0.000255, 0.01075, -100.37283, -99.630321},
    // Light load on a large range: Pin 0.5 W on 60 V x 10 A, ErrPin = 0.00025 + 0.6 = 0.60025 > Pin: the least
    // input is below 0 and nothing bounds the efficiency from above (it was -406.68 %).
    // Vin 50 V on 60 V: 0.025 + 0.03 = 0.055; Iin 0.01 A on 10 A: 0.000005 + 0.005 = 0.005005;
    // Vout 5 V on 15 V: 0.0025 + 0.0075 = 0.01; Iout 0.08 A on 0.5 A: 0.00004 + 0.00025 = 0.00029;
    // ErrPout = 0.4 x 0.0005 + 15 x 0.5 x 0.001 = 0.0002 + 0.0075 = 0.0077;
    // lower = 100 x (0.4 - 0.0077) / (0.5 + 0.60025) = 39.23 / 1.10025 = 35.655533
    {"input_bound_beyond_the_input", readings(50, 60, 0.01, 10, 0.5, 5, 15, 0.08, 0.5, 0.4), 0.055, 0.005005,
     0.60025, 0.01, 0.00029, 0.0077, INF, 35.655533},
    // Pin 1 mW on 60 V x 2.5 A: ErrPin = 0.001 x 0.0005 + 60 x 2.5 x 0.001 = 0.0000005 + 0.15 = 0.1500005 > Pin,
    // upper infinite. Pout 0.0009 W on 15 V x 0.5 A: ErrPout = 0.00000045 + 0.0075 = 0.00750045 > Pout: the
    // lower bound 100 x (0.0009 - 0.00750045) / (0.001 + 0.1500005) = -4.3713 % means nothing and stops at 0.
    // Vin 12 V on 60 V: 0.006 + 0.03 = 0.036; Iin 0.0000833 A on 2.5 A: 0.00000004165 + 0.00125 = 0.00125004165;
    // Vout 3 V on 15 V: 0.0015 + 0.0075 = 0.009; Iout 0.0003 A on 0.5 A: 0.00000015 + 0.00025 = 0.00025015.
    {"lower_bound_below_zero_stops_at_zero",
     readings(12, 60, 0.0000833, 2.5, 0.001, 3, 15, 0.0003, 0.5, 0.0009), 0.036, 0.00125004165, 0.1500005, 0.009,
     0.00025015, 0.00750045, INF, 0},
};

class ErrorBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(ErrorBounds, AreTheHandComputedValues)
{
    const BoundCase& c = GetParam();
    MeasurePoint p = c.point;
    compute_error_bounds(p);
    const double tolerance = 1e-6;  // relative
    auto near = [&](double expected) { return testing::DoubleNear(expected, std::fabs(expected) * tolerance); };
    EXPECT_THAT(p.ErrVin, near(c.errVin));
    EXPECT_THAT(p.ErrIin, near(c.errIin));
    EXPECT_THAT(p.ErrPin, near(c.errPin));
    EXPECT_THAT(p.ErrVout, near(c.errVout));
    EXPECT_THAT(p.ErrIout, near(c.errIout));
    EXPECT_THAT(p.ErrPout, near(c.errPout));
    if (std::isinf(c.upper))
        EXPECT_EQ(p.ErrMinEfficiency, c.upper);
    else
        EXPECT_THAT(p.ErrMinEfficiency, near(c.upper));
    if (c.lower == 0)
        EXPECT_EQ(p.ErrMaxEfficiency, 0);
    else
        EXPECT_THAT(p.ErrMaxEfficiency, near(c.lower));
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorBounds, testing::ValuesIn(boundCases),
                         [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.what); });

// The sample row as the README prints it, to its five significant digits: the
// efficiency 93.241 % lies between ErrMaxEfficiency (the lower bound) and
// ErrMinEfficiency (the upper).
TEST(ErrorBoundsOfTheReadme, MatchItsSampleRow)
{
    MeasurePoint p = boundCases[0].point;
    compute_error_bounds(p);
    EXPECT_NEAR(p.ErrMinEfficiency, 94.031, 0.001);
    EXPECT_NEAR(p.ErrMaxEfficiency, 92.455, 0.001);
    EXPECT_GT(p.ErrMinEfficiency, 93.241);
    EXPECT_LT(p.ErrMaxEfficiency, 93.241);
}

// A tab-separated file of one header and one row, as the program writes them.
std::string data_text(const MeasurePoint& p)
{
    const BenchConfig bench{};
    return data_header(bench) + data_row(7, p, bench);
}

TEST(AnUnboundedEfficiency, IsWrittenAsInfinityThatTheReaderAndPythonRead)
{
    MeasurePoint p = boundCases[2].point;
    compute_error_bounds(p);
    const std::string text = data_text(p);
    const DatFile read = parse_dat_text(text);
    ASSERT_EQ(read.rows.size(), 1u) << text;
    EXPECT_EQ(read.value(0, DAT_EFFICIENCY_MIN), INF) << text;
    EXPECT_NEAR(read.value(0, DAT_EFFICIENCY_MAX), 35.656, 0.001);

    const std::string field = split(split(text, '\n')[1], '\t')[size_t(read.column(DAT_EFFICIENCY_MIN))];
    const std::string command = "python3 -c 'import math, sys; sys.exit(0 if math.isinf(float(\"" + field +
                                "\")) else 1)' 2>/dev/null";
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 here";
    EXPECT_EQ(std::system(command.c_str()), 0) << field;
}

// The row of a point whose bounds nothing limits, as it lands in the file:
// the upper bound INF, the lower one 0, in the format of every other number.
TEST(ALowerBoundBelowZero, IsWrittenAsZeroInTheRowsFormat)
{
    MeasurePoint p = boundCases[3].point;
    p.Efficiency = 90;  // 100 x 0.0009 / 0.001
    compute_error_bounds(p);
    EXPECT_EQ(data_row(7, p, BenchConfig{}),
              "7\t1.2000E+01\t6.0000E+01\t3.6000E-02\t8.3300E-05\t2.5000E+00\t1.2500E-03\t1.0000E-03\t1.5000E-01"
              "\t3.0000E+00\t1.5000E+01\t9.0000E-03\t3.0000E-04\t5.0000E-01\t2.5015E-04\t9.0000E-04\t7.5004E-03"
              "\t9.0000E+01\tINF\t0.0000E+00\n");
}

// Rows of a plot image that differ between two images of one size.
struct Difference {
    int top = -1, bottom = -1;
};
Difference rows_differing(const QImage& a, const QImage& b)
{
    Difference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (d.top < 0) d.top = y;
                d.bottom = y;
                break;
            }
    return d;
}

QImage drawn(double high)
{
    GraphCurve curve;
    curve.name = "Vin 12.0 V, Vout 5.0 V";
    curve.colour = 0x0000FF;
    curve.x = {1, 2};
    curve.y = {50, 60};
    curve.low = {40, 55};
    curve.high = {high, 65};
    const std::string png = GraphCurvesPng({curve}, "Pin (W)", "Efficiency (%)", 400, 300);
    return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()));
}

// The bar of an unbounded point runs from the point up to the plot's top
// edge: the image differs from the one whose bar stops at the point over
// most of the plot's height, reaching its top.
TEST(AnUnboundedEfficiency, IsDrawnToThePlotsEdge)
{
    start_panels();
    const QImage unbounded = drawn(INF), stopping = drawn(50);
    ASSERT_FALSE(unbounded.isNull());
    ASSERT_EQ(unbounded.size(), stopping.size());
    const Difference d = rows_differing(unbounded, stopping);
    ASSERT_GE(d.top, 0) << "the unbounded bar is not drawn";
    EXPECT_LT(d.top, unbounded.height() / 8) << "the bar stops short of the top edge";
    EXPECT_GT(d.bottom - d.top, unbounded.height() / 3);
}

// A campaign whose upper bounds are all infinite still has its bars read back.
TEST(AnUnboundedEfficiency, KeepsItsBarsWhenReadBackAndTheReportNamesWhatEachBoundHolds)
{
    start_panels();
    TempDir dir;
    MeasurePoint p = boundCases[2].point;
    compute_error_bounds(p);
    p.Efficiency = 80;
    std::ofstream(dir.path() / "Ph_2_Vin50.0_Vout_5.0_C0.dat") << data_text(p);
    const CampaignResults campaign = read_campaign(dir.path().string());
    const std::vector<GraphCurve> curves = campaign_curves(campaign, RESULT_X_PIN, RESULT_Y_EFFICIENCY, 0, 1);
    ASSERT_EQ(curves.size(), 1u);
    ASSERT_EQ(curves[0].high.size(), 1u) << "the bars were dropped";
    EXPECT_NEAR(std::min(curves[0].low[0], curves[0].high[0]), 35.656, 0.001);
    EXPECT_EQ(std::max(curves[0].low[0], curves[0].high[0]), INF);

    const std::string html = campaign_report_html(campaign);
    EXPECT_THAT(html, HasSubstr("<th>Efficiency upper bound (%)<br><span class=\"file\">ErrMinEfficiency (%)</span></th>"));
    EXPECT_THAT(html, HasSubstr("<th>Efficiency lower bound (%)<br><span class=\"file\">ErrMaxEfficiency (%)</span></th>"));
    EXPECT_THAT(html, HasSubstr("<td>inf</td>"));
}

}  // namespace
