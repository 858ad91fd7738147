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

TEST(Utilities, CalendarIsTheLocalDateAndTime)
{
    int month = 0, day = 0, year = 0, hours = -1, minutes = -1, seconds = -1;
    const std::time_t now = std::time(nullptr);
    GetSystemDate(month, day, year);
    GetSystemTime(hours, minutes, seconds);
    std::tm local = {};
    localtime_r(&now, &local);
    EXPECT_EQ(year, local.tm_year + 1900);
    EXPECT_EQ(month, local.tm_mon + 1);
    EXPECT_EQ(day, local.tm_mday);
    const int secondOfDay = hours * 3600 + minutes * 60 + seconds;
    const int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    EXPECT_LE(secondOfDay - expected, 1);  // a second may tick between the two readings
    EXPECT_GE(secondOfDay - expected, 0);
}

}  // namespace
