// Working directory, directory creation and the calendar.
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "tests/toolkit/fixture.h"

namespace {

TEST(Utilities, MakeDirCreatesOnceInTheWorkingDirectory)
{
    const std::string dir = temp_dir();
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(std::filesystem::path(GetDir()), std::filesystem::canonical(dir));
    EXPECT_EQ(MakeDir("results"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/results"));
    EXPECT_EQ(MakeDir("results"), -1);  // already there
    EXPECT_EQ(MakeDir("missing/deeper"), -1);
    std::filesystem::current_path(before);
}

// Read in a zone far from UTC, so that a calendar in UTC, a month or a year
// counted from zero, or hours and minutes swapped all show.
TEST(Utilities, CalendarIsTheLocalDateAndTime)
{
    const FarTimeZone zone;
    int month = 0, day = 0, year = 0, hours = -1, minutes = -1, seconds = -1;
    int dayAfter = -1;
    std::time_t before = 0, after = 0;
    do {  // the date again after the time, in case midnight passed between them
        before = std::time(nullptr);
        GetSystemDate(month, day, year);
        GetSystemTime(hours, minutes, seconds);
        GetSystemDate(month, dayAfter, year);
        after = std::time(nullptr);
    } while (dayAfter != day);
    const std::time_t read = as_utc(year, month, day, hours, minutes, seconds);
    EXPECT_GE(read, before + FarTimeZone::OFFSET);
    EXPECT_LE(read, after + FarTimeZone::OFFSET);
}

}  // namespace
