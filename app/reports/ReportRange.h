#pragma once
// Report periods ending today: the range values of the viewer's list and of the -time option
// (0 today, 1 this week, 2 this month, 3 this year, 4 all time). Dates are local calendar days with
// daylight-saving time decided for each date.
#include <ctime>

// The first and the last second of the local day of t (00:00:00 and 23:59:59 where clocks do not
// change at midnight).
time_t DayStart(time_t t);
time_t DayEnd(time_t t);

// The same local time of day as t on another calendar date (month 1..12); a day's first or last
// second gives the other date's first or last second.
time_t WithLocalDate(time_t t, int year, int month, int day);

// Start of the period: today; the most recent Sunday (today on a Sunday); the first of the month;
// 1 January; the day of the earliest hit. Any other value counts as all time.
time_t ReportRangeFrom(int range, time_t now, time_t earliestHit);
