#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/replaceable.h"

namespace plat {

// The program's date-time value: days since 30 December 1899, the fraction being the time of
// day, in local time.
using DateTime = double;

// The machine's regional settings as the terminal uses them.
struct RegionalSettings {
    std::string shortDateFormat = "yyyy-MM-dd";  // order year, month, day
    char dateSeparator = '-';
    std::string longTimeFormat = "HH:mm:ss";
    char timeSeparator = ':';
    std::string amMarker = "AM";
    std::string pmMarker = "PM";
    int twoDigitYearWindow = 50;  // two-digit years land within this many years of now
};

const RegionalSettings& regionalSettings();

struct DateTimeParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// nullopt when the parts name no valid date or time.
std::optional<DateTime> encodeDateTime(const DateTimeParts& p);
DateTimeParts decodeDateTime(DateTime t);

// Where the terminal reads the current date-time from, as the kitchen server takes its Clock.
using Clock = std::function<DateTime()>;
// The machine's local date-time, the clock now() reads unless a ClockOverride is in force.
DateTime systemClock();
// The current date-time: every reading of "now" in the terminal goes through here.
DateTime now();

// Makes now() read clock for as long as it lives, then the clock it found again. For tests: a
// fixed clock makes a timestamp exact, an advancing one lets time pass without waiting.
class ClockOverride final {
public:
    explicit ClockOverride(Clock clock);

private:
    ScopedReplacement<DateTime()> replaced_;
};

DateTime fromTimeT(std::time_t t);  // local time
// Local time with the zone offset in force now, not the one in force at t, as file times are
// read: the distance from such a value to now() is then the real time that has passed.
DateTime fromTimeTAtOffsetNow(std::time_t t);

// "yyyy-MM-dd HH:mm:ss" with the regional time separator.
std::string formatDateTime(DateTime t, const RegionalSettings& rs = regionalSettings());

// Short date, a blank and the long time; the time left out when t is exactly midnight.
std::string formatLocaleDateTime(DateTime t, const RegionalSettings& rs = regionalSettings());

// Adds calendar months keeping the time of day; a day past the target month's end becomes
// its last day (29 February + 12 months = 28 February).
DateTime incMonths(DateTime t, int months);

// Reads a date in the short date's order with the regional date separator, optionally followed
// by a time (hours, minutes, optional seconds) with the regional time separator and an optional
// AM/PM marker. Two-digit years are placed by the century window around referenceYear.
std::optional<DateTime> parseDateTime(std::string_view text,
                                      const RegionalSettings& rs = regionalSettings());
std::optional<DateTime> parseDateTime(std::string_view text, const RegionalSettings& rs,
                                      int referenceYear);

// Packed date and time words: date = (year - 1980) << 9 | month << 5 | day,
// time = hour << 11 | minute << 5 | second / 2.
struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// nullopt outside 1980-01-01 .. 2107-12-31.
std::optional<DosDateTime> toDosDateTime(DateTime t);
// nullopt when the words hold no valid date or time.
std::optional<DateTime> fromDosDateTime(DosDateTime w);

}  // namespace plat
