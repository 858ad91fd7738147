// Reading data files back: the program's own files in both exponent widths,
// and files a crash cut, a hand edited or something else wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>

#include "campaign/dat_file.h"
#include "campaign/result_files.h"
#include "tests/instruments/fixture.h"

using testing::ElementsAre;
using testing::IsEmpty;

using namespace std::string_literals;

namespace {

// The tests run under the locale of the environment too (a decimal comma in the fr_FR run).
const bool environmentLocale = std::setlocale(LC_ALL, "") != nullptr || true;

// Only V3 and P4 are switched on; the {} leaves every other optional column off. A file written
// for this bench has 22 columns: the 20 fixed ones and these two.
BenchConfig bench_with(bool v3, bool p4)
{
    BenchConfig bench{};
    bench.m_V3 = v3;
    bench.m_P4 = p4;
    return bench;
}

// A point whose efficiency is `efficiency` and whose other values follow from `pin`.
MeasurePoint point(double pin, double efficiency)
{
    // For pin 5.3217 and 93.241, Pout is 5.3217 × 0.93241 ≈ 4.962 and Iout a fifth of that.
    // ErrMinEfficiency sits 0.5 above the efficiency and ErrMaxEfficiency 0.5 below, and P4 is
    // negative so a signed value is read too.
    MeasurePoint p{};
    p.Vin = 12, p.Pin = pin, p.Pout = pin * efficiency / 100, p.Iout = p.Pout / 5;
    p.Efficiency = efficiency, p.ErrMinEfficiency = efficiency + 0.5, p.ErrMaxEfficiency = efficiency - 0.5;
    p.V3 = 3.3, p.P4 = -0.25;
    return p;
}

// Two rows as the program writes them, with two-digit exponents.
std::string program_file(const BenchConfig& bench)
{
    // Rows at times 13 and 18, carrying the values the tests below look for.
    return data_header(bench) + data_row(13, point(5.3217, 93.241), bench) + data_row(18, point(10.487, 94.783), bench);
}

// The same text with three-digit exponents, as another platform's printf writes them.
std::string three_digit_exponents(std::string text)
{
    // Each 'E' followed by a sign gets a '0' after the sign, so 9.3241E+01 becomes 9.3241E+001.
    // Stepping by 2 moves past the E and its sign, and an 'E' followed by anything else is left
    // alone.
    for (size_t at = 0; (at = text.find_first_of("E", at)) != std::string::npos; at += 2)
        if (at + 1 < text.size() && (text[at + 1] == '+' || text[at + 1] == '-')) text.insert(at + 2, "0");
    return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Searching again after the inserted text, not at its start, keeps a replacement that contains
    // from (such as '\n' to '\r\n') from being replaced again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> reasons(const DatFile& file)
{
    std::vector<std::string> out;
    // Each skip as "<line> <reason>", the form DamagedCase lists.
    for (const auto& skip : file.skipped) out.push_back(std::to_string(skip.line) + " " + skip.reason);
    return out;
}

TEST(DatFile, ReadsTheProgramsFilesInEitherExponentWidthAndLineEnd)
{
    const BenchConfig bench = bench_with(true, true);
    const std::string lf = program_file(bench);
    // The program's file with LF line ends, with three-digit exponents, with CRLF line ends, and
    // with three bytes put before it; all four must read alike.
    for (const std::string& text : {lf, three_digit_exponents(lf), replaced(lf, "\n", "\r\n"), "\xEF\xBB\xBF" + lf}) {
        // The last 40 characters tell the variants apart in a failure message.
        SCOPED_TRACE(text.substr(text.size() - 40));
        const DatFile file = parse_dat_text(text);
        EXPECT_TRUE(file.ours);
        EXPECT_THAT(file.skipped, IsEmpty());
        ASSERT_EQ(file.rows.size(), 2u);
        // 22 = 20 fixed columns plus V3 and P4.
        EXPECT_EQ(file.columns.size(), 22u);
        EXPECT_EQ(file.value(0, DAT_TIME), 13);
        EXPECT_DOUBLE_EQ(file.value(1, DAT_EFFICIENCY), 94.783);
        EXPECT_DOUBLE_EQ(file.value(1, DAT_EFFICIENCY_MIN), 95.283);
        EXPECT_DOUBLE_EQ(file.value(0, DAT_PIN), 5.3217);
        EXPECT_DOUBLE_EQ(file.value(0, "P4 (W)"), -0.25);
        EXPECT_TRUE(file.has("V3 (V)"));
        EXPECT_FALSE(file.has("V4 (V)"));
        // A column the file lacks reads as NaN rather than failing.
        EXPECT_TRUE(std::isnan(file.value(0, "I3 (A)")));
        EXPECT_EQ(skipped_summary(file), "");
    }
}

TEST(DatFile, TheOptionalColumnNamesAreThoseTheProgramWrites)
{
    BenchConfig bench{};
    // With all six optional columns on there are 26 columns, the six from index 20 on, in
    // DAT_OPTIONAL_COLUMNS order.
    bench.m_V3 = bench.m_V4 = bench.m_I3 = bench.m_I4 = bench.m_P3 = bench.m_P4 = 1;
    const DatFile file = parse_dat_text(data_header(bench));
    ASSERT_EQ(file.columns.size(), 26u);
    EXPECT_TRUE(std::equal(DAT_OPTIONAL_COLUMNS.begin(), DAT_OPTIONAL_COLUMNS.end(), file.columns.begin() + 20));
    for (std::string_view name : {DAT_TIME, DAT_PIN, DAT_ERR_PIN, DAT_IOUT, DAT_POUT, DAT_ERR_POUT, DAT_EFFICIENCY,
                                  DAT_EFFICIENCY_MIN, DAT_EFFICIENCY_MAX})
        EXPECT_TRUE(file.has(name)) << name;
    EXPECT_THAT(file.rows, IsEmpty());
    EXPECT_THAT(file.skipped, IsEmpty());
}

struct DamagedCase {
    const char* what;
    std::string text;
    size_t rows;
    std::vector<std::string> skipped;  // "<line> <reason>"
};

std::vector<DamagedCase> damaged_cases()
{
    const BenchConfig bench = bench_with(false, false);
    const std::string whole = program_file(bench);
    const std::string header = data_header(bench);
    const std::string first = data_row(13, point(5.3217, 93.241), bench);
    const std::string second = data_row(18, point(10.487, 94.783), bench);
    // second without its final '\n', so each cut below ends inside the row rather than at its line
    // end.
    const std::string secondNoEnd = second.substr(0, second.size() - 1);
    return {
        {"cut inside a number", header + first + second.substr(0, second.size() - 6), 1, {"3 row cut short"}},
        {"cut inside an exponent", header + first + secondNoEnd.substr(0, secondNoEnd.size() - 1), 1, {"3 row cut short"}},
        {"cut after a tab", header + first + second.substr(0, second.rfind('\t') + 1), 1, {"3 row cut short"}},
        {"cut at a field's end", header + first + second.substr(0, second.rfind('\t')), 1, {"3 row cut short"}},
        {"whole last row without its line end", header + first + secondNoEnd, 2, {}},
        {"three-digit file cut to a two-digit exponent",
         three_digit_exponents(header + first + secondNoEnd).substr(0, three_digit_exponents(header + first + secondNoEnd).size() - 1),
         1, {"3 row cut short"}},
        {"header only", header, 0, {}},
        {"comments and blank lines", "# bench 3, board rev B\n" + header + "\n" + first + "   # a note\r\n" + second, 2,
         {"1 comment line", "5 comment line"}},
        {"extra columns", replaced(header, "\n", "\tTcase (C)\n") + replaced(first, "\n", "\t41.5\n") + second, 1,
         {"3 row cut short"}},
        {"a row with more fields than the header", header + replaced(first, "\n", "\t1\n") + second, 1,
         {"2 row with more fields than the header"}},
        {"a field that is not a number", header + replaced(first, "9.3241E+01", "n/a") + second, 1, {"2 field not a number"}},
        {"decimal commas", header + replaced(first, ".", ",") + second, 1, {"2 field not a number"}},
        {"not the program's", "Date;Vin;Eff\n2024-01-01;12;93.2\n", 0, {"1 no \"temps(s)\" header, not a data file"}},
        {"empty", "", 0, {"1 empty file"}},
        {"blank", "\n\r\n  \n", 0, {"1 empty file"}},
        {"binary", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe"s, 0, {"1 no \"temps(s)\" header, not a data file"}},
        {"a file cut inside its header", header.substr(0, 30), 0, {}},
    };
}

TEST(DatFile, DamagedAndForeignFilesAreReadAsFarAsTheyAreSound)
{
    for (const DamagedCase& c : damaged_cases()) {
        SCOPED_TRACE(c.what);
        const DatFile file = parse_dat_text(c.text);
        EXPECT_EQ(file.rows.size(), c.rows);
        EXPECT_EQ(reasons(file), c.skipped);
        // Every kept row has one value per column, wherever the text was cut.
        for (const auto& row : file.rows) EXPECT_EQ(row.size(), file.columns.size());
        // Any row kept carries one of the two efficiencies written, so no row mixes parts of two
        // rows.
        for (size_t r = 0; r < file.rows.size(); ++r)
            EXPECT_THAT(file.value(r, DAT_EFFICIENCY), testing::AnyOf(93.241, 94.783));
    }
}

TEST(DatFile, ExtraColumnsAreKeptUnderTheirNames)
{
    const BenchConfig bench = bench_with(false, false);
    const std::string text = replaced(data_header(bench), "\n", "\tTcase (C)\n") +
                             replaced(data_row(13, point(5.3217, 93.241), bench), "\n", "\t41.5\n");
    const DatFile file = parse_dat_text(text);
    ASSERT_EQ(file.rows.size(), 1u);
    // EXPECT_EQ, not a tolerance: 41.5 is written in decimal and read back exactly.
    EXPECT_EQ(file.value(0, "Tcase (C)"), 41.5);
    EXPECT_DOUBLE_EQ(file.value(0, DAT_EFFICIENCY), 93.241);
}

TEST(DatFile, TheSummaryIsOneLineNamingReasonsAndLines)
{
    const BenchConfig bench = bench_with(false, false);
    const std::string header = data_header(bench);
    const std::string row = data_row(1, point(1, 90), bench);
    const DatFile file = parse_dat_text("#a\n" + header + "#b\n#c\n#d\n#e\n" + row + row.substr(0, 20));
    EXPECT_EQ(skipped_summary(file), "skipped 5 x comment line (lines 1, 3, 4, ...); row cut short (line 8)");
}

TEST(DatFile, AFileThatCannotBeReadIsNotOpened)
{
    TempDir dir;
    // A missing file is not opened, and a directory is not taken for a data file.
    EXPECT_FALSE(read_dat_file((dir.path() / "missing.dat").string()).opened);
    EXPECT_FALSE(read_dat_file(dir.path().string()).ours);

    const std::string text = program_file(bench_with(false, false));
    // Binary mode writes the text byte for byte.
    std::ofstream((dir.path() / "a.dat").string(), std::ios::binary) << text;
    const DatFile file = read_dat_file((dir.path() / "a.dat").string());
    EXPECT_TRUE(file.opened);
    EXPECT_EQ(file.rows.size(), 2u);
}

}  // namespace
