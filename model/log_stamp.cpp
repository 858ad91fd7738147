/*
 * Formats the log stamp from calendar fields; the now variant fills those fields from the local
 * clock.
 */
#include "model/log_stamp.h"

#include <cstdio>
#include <ctime>

std::string log_stamp(int year, int month, int day, int hours, int minutes, int seconds)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d/%2.2d/%2.2d-%2.2dh%2.2dm%2.2ds \t", year, month, day, hours, minutes,
                  seconds);
    return stamp;
}

std::string log_stamp_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    // The tm fields count years from 1900 and months from zero, hence the offsets below.
    localtime_r(&now, &local);
    return log_stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec);
}
