// The stamp in front of every line of the activity log files, shared by the
// program and its watchdog so that both write lines alike.
#pragma once

#include <string>

// "2016/01/03-09h05m00s \t"
std::string log_stamp(int year, int month, int day, int hours, int minutes, int seconds);
// The stamp of the local time now.
std::string log_stamp_now();
