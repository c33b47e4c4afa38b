#include "platform/datetime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/ascii.h"

namespace plat {

namespace {

constexpr long long kMsPerDay = 86'400'000;
// Days from 1970-01-01 back to the day count's origin, 1899-12-30.
constexpr long long kEpochOffset = 25'569;

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12 because it indexes the table directly.
int daysInMonth(int y, int m) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Proleptic Gregorian calendar, days relative to 1970-01-01.
long long daysFromCivil(int y, int m, int d) {
    // Years are counted from 1 March, which puts the leap day last, where it cannot shift the
    // months before it.
    y -= m <= 2 ? 1 : 0;
    // Taking 399 off first makes the division round down for negative years, so yoe stays within 0
    // to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0, 31, 61, 92
    // for March to June.
    const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era is 4 and doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    int year, month, day;
};

// The inverse of daysFromCivil, using the same 400-year eras and years that start in March.
Civil civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Leap days come out before the division by 365. On an era's last day, 146096, this is 145999
    // / 365 = 399; without the final term it would be 400.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), static_cast<int>(m),
            static_cast<int>(d)};
}

long long dayNumber(int y, int m, int d) {
    return daysFromCivil(y, m, d) + kEpochOffset;
}

// Before the origin the fraction still counts the time of day forward: -1.25 is 29 December
// 1899, 06:00.
DateTime combine(long long day, double fraction) {
    const auto whole = static_cast<double>(day);
    return day < 0 ? whole - fraction : whole + fraction;
}

DateTime serial(int y, int mo, int d, int h, int mi, int s, int ms) {
    // 06:00 gives 21,600,000 ms, a fraction of 0.25.
    const long long msOfDay = ((h * 60LL + mi) * 60 + s) * 1000 + ms;
    return combine(dayNumber(y, mo, d), static_cast<double>(msOfDay) / kMsPerDay);
}

DateTime fromTm(const std::tm& t, int ms) {
    // A leap second shows as the last second of its minute.
    return serial(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                  t.tm_sec > 59 ? 59 : t.tm_sec, ms);
}

void appendNumber(std::string& out, int value, int width) {
    char buf[16];
    // The width is a minimum: shorter numbers get leading zeros, longer ones print in full.
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

// Pattern letters as the regional formats use them (y, M, d, H, h, m, s, t); a character in
// separators prints as sep, anything else as itself.
std::string formatPattern(std::string_view pattern, const DateTimeParts& p, char sep,
                          std::string_view separators, const RegionalSettings& rs) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // A run of one repeated character is handled as a unit, and its length selects the form.
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) {
            ++run;
        }
        const int width = run >= 2 ? 2 : 1;
        switch (c) {
            case 'y':
                // For 2005, "y" prints 5, "yy" 05 and three or more letters 2005.
                appendNumber(out, run >= 3 ? p.year : p.year % 100, run >= 3 ? 4 : width);
                break;
            case 'M':
                appendNumber(out, p.month, width);
                break;
            case 'd':
                appendNumber(out, p.day, width);
                break;
            case 'H':
                appendNumber(out, p.hour, width);
                break;
            case 'h':
                // On the 12-hour clock 0 and 12 both print as 12, and 13 as 1.
                appendNumber(out, p.hour % 12 == 0 ? 12 : p.hour % 12, width);
                break;
            case 'm':
                appendNumber(out, p.minute, width);
                break;
            case 's':
                appendNumber(out, p.second, width);
                break;
            case 't': {
                const std::string& marker = p.hour < 12 ? rs.amMarker : rs.pmMarker;
                out += run == 1 ? marker.substr(0, 1) : marker;
                break;
            }
            default:
                out.append(run, separators.find(c) != separators.npos ? sep : c);
                break;
        }
        i += run;
    }
    return out;
}

// A forward-only cursor over text it does not own; the viewed characters must outlive it.
class Scanner final {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool atEnd() const { return i_ == s_.size(); }
    std::string_view rest() const { return s_.substr(i_); }

    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }

    std::size_t skipBlanks() {
        const std::size_t start = i_;
        while (i_ < s_.size() && isBlank(s_[i_])) {
            ++i_;
        }
        return i_ - start;
    }

    // An unsigned number of 1 to maxDigits digits; digits receives how many were read.
    std::optional<int> number(std::size_t maxDigits, std::size_t* digits = nullptr) {
        const std::size_t start = i_;
        int value = 0;
        while (i_ < s_.size() && i_ - start < maxDigits && s_[i_] >= '0' && s_[i_] <= '9') {
            value = value * 10 + (s_[i_] - '0');
            ++i_;
        }
        // A digit left over after maxDigits is a failure, so "123" read with a limit of 2 is
        // refused, not split into 12 and 3. The position is not restored; parseDateTime gives up
        // on such a failure.
        if (i_ == start || (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')) {
            return std::nullopt;
        }
        if (digits != nullptr) {
            *digits = i_ - start;
        }
        return value;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// The order of year, month and day in the short date format, as 'y', 'M', 'd'.
std::array<char, 3> dateOrder(std::string_view format) {
    // The first occurrence of each letter decides: "dd/MM/yyyy" has d at 0, M at 3 and y at 6,
    // giving day, month, year. A format lacking one of them falls back to year, month, day.
    const std::size_t y = format.find('y');
    const std::size_t m = format.find('M');
    const std::size_t d = format.find('d');
    if (y == format.npos || m == format.npos || d == format.npos) {
        return {'y', 'M', 'd'};
    }
    std::array<std::pair<std::size_t, char>, 3> parts{{{y, 'y'}, {m, 'M'}, {d, 'd'}}};
    std::sort(parts.begin(), parts.end());
    return {parts[0].second, parts[1].second, parts[2].second};
}

}  // namespace

const RegionalSettings& regionalSettings() {
    static const RegionalSettings settings;
    return settings;
}

std::optional<DateTime> encodeDateTime(const DateTimeParts& p) {
    // The month must be tested before the day, since daysInMonth relies on it.
    if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
        p.day > daysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
        p.minute > 59 || p.second < 0 || p.second > 59 || p.millisecond < 0 ||
        p.millisecond > 999) {
        return std::nullopt;
    }
    return serial(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
}

DateTimeParts decodeDateTime(DateTime t) {
    long long day = static_cast<long long>(std::trunc(t));
    // A double cannot hold most millisecond fractions exactly, so rounding is needed; truncating
    // could show a time one millisecond early.
    long long ms = std::llround(std::fabs(t - std::trunc(t)) * kMsPerDay);
    // Rounding up to the next millisecond can reach the next day, which is later in time
    // whichever side of the origin the value lies.
    if (ms == kMsPerDay) {
        ++day;
        ms = 0;
    }
    const Civil c = civilFromDays(day - kEpochOffset);
    DateTimeParts p;
    p.year = c.year;
    p.month = c.month;
    p.day = c.day;
    // 45,296,789 ms splits into 12:34:56.789. The hour needs no remainder because ms is below one
    // day here.
    p.millisecond = static_cast<int>(ms % 1000);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.minute = static_cast<int>(ms / 60'000 % 60);
    p.hour = static_cast<int>(ms / 3'600'000);
    return p;
}

namespace {

// Never destroyed: a thread may still log while the process exits.
Replaceable<DateTime()>& currentClock() {
    static auto* const clock = new Replaceable<DateTime()>(systemClock);
    return *clock;
}

}  // namespace

DateTime systemClock() {
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    std::tm local{};
    if (localtime_r(&ts.tv_sec, &local) == nullptr) {
        return 0;
    }
    return fromTm(local, static_cast<int>(ts.tv_nsec / 1'000'000));
}

DateTime now() {
    return currentClock()();
}

ClockOverride::ClockOverride(Clock clock) : replaced_(currentClock(), std::move(clock)) {}

DateTime fromTimeT(std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    return fromTm(local, 0);
}

DateTime fromTimeTAtOffsetNow(std::time_t t) {
    const std::time_t current = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&current, &local) == nullptr) {
        return 0;
    }
    const std::time_t wall = t + local.tm_gmtoff;
    std::tm shifted{};
    if (gmtime_r(&wall, &shifted) == nullptr) {
        return 0;
    }
    return fromTm(shifted, 0);
}

std::string formatDateTime(DateTime t, const RegionalSettings& rs) {
    return formatPattern("yyyy-MM-dd HH:mm:ss", decodeDateTime(t), rs.timeSeparator, ":", rs);
}

std::string formatLocaleDateTime(DateTime t, const RegionalSettings& rs) {
    const DateTimeParts p = decodeDateTime(t);
    // Any of "-/." in the format gives way to the configured separator: "dd/MM/yyyy" with '.'
    // prints 31.12.2024.
    std::string out = formatPattern(rs.shortDateFormat, p, rs.dateSeparator, "-/.", rs);
    // The test uses the rounded parts, so a remainder under half a millisecond still counts as
    // midnight.
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
        out += ' ';
        out += formatPattern(rs.longTimeFormat, p, rs.timeSeparator, ":.", rs);
    }
    return out;
}

DateTime incMonths(DateTime t, int months) {
    // The fraction is carried over untouched so that the time of day survives exactly.
    const double whole = std::trunc(t);
    const double fraction = std::fabs(t - whole);
    const Civil c = civilFromDays(static_cast<long long>(whole) - kEpochOffset);
    // Months are counted from year 0: 2024-01-31 plus 1 gives 24289, which splits into year 2024
    // and month 2, and the day is cut to 29.
    const long long total = c.year * 12LL + (c.month - 1) + months;
    // Rounds down for negative totals too: -1 becomes year -1, month 12.
    const long long yearL = total >= 0 ? total / 12 : (total - 11) / 12;
    const int year = static_cast<int>(yearL);
    const int month = static_cast<int>(total - yearL * 12) + 1;
    const int day = std::min(c.day, daysInMonth(year, month));
    return combine(dayNumber(year, month, day), fraction);
}

std::optional<DateTime> parseDateTime(std::string_view text, const RegionalSettings& rs) {
    return parseDateTime(text, rs, decodeDateTime(now()).year);
}

std::optional<DateTime> parseDateTime(std::string_view text, const RegionalSettings& rs,
                                      int referenceYear) {
    Scanner in(trimBlanks(text));
    DateTimeParts p;
    std::size_t yearDigits = 0;
    const std::array<char, 3> order = dateOrder(rs.shortDateFormat);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && !in.eat(rs.dateSeparator)) {
            return std::nullopt;
        }
        std::size_t digits = 0;
        // Up to four digits are accepted for month and day as well; encodeDateTime rejects values
        // out of range at the end.
        const std::optional<int> n = in.number(4, &digits);
        if (!n) {
            return std::nullopt;
        }
        switch (order[k]) {
            case 'y':
                p.year = *n;
                yearDigits = digits;
                break;
            case 'M':
                p.month = *n;
                break;
            default:
                p.day = *n;
                break;
        }
    }
    // With reference year 2024 and a window of 50, base is 1974: 80 becomes 1980, while 30 becomes
    // 1930, falls below base and moves to 2030. Years of three or four digits stand as written.
    if (yearDigits <= 2) {
        const int base = referenceYear - rs.twoDigitYearWindow;
        p.year += base / 100 * 100;
        if (p.year < base) {
            p.year += 100;
        }
    }

    // With no time in the text, the time fields keep their zero defaults, meaning midnight.
    if (!in.atEnd()) {
        if (in.skipBlanks() == 0) {
            return std::nullopt;
        }
        const std::optional<int> hour = in.number(2);
        if (!hour || !in.eat(rs.timeSeparator)) {
            return std::nullopt;
        }
        const std::optional<int> minute = in.number(2);
        if (!minute) {
            return std::nullopt;
        }
        p.hour = *hour;
        p.minute = *minute;
        if (in.eat(rs.timeSeparator)) {
            const std::optional<int> second = in.number(2);
            if (!second) {
                return std::nullopt;
            }
            p.second = *second;
            if (in.eat('.')) {
                std::size_t digits = 0;
                const std::optional<int> fraction = in.number(3, &digits);
                if (!fraction) {
                    return std::nullopt;
                }
                // The digits are a decimal fraction, so .5 is 500 ms, .05 is 50 and .005 is 5.
                p.millisecond = *fraction * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
            }
        }
        in.skipBlanks();
        // Whatever remains must be exactly one marker, so trailing text fails the parse. The blank
        // before it is optional.
        const std::string_view marker = in.rest();
        if (!marker.empty()) {
            const bool am = !rs.amMarker.empty() && equalsNoCase(marker, rs.amMarker);
            const bool pm = !am && !rs.pmMarker.empty() && equalsNoCase(marker, rs.pmMarker);
            if ((!am && !pm) || p.hour < 1 || p.hour > 12) {
                return std::nullopt;
            }
            // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
            p.hour = p.hour % 12 + (pm ? 12 : 0);
        }
    }
    return encodeDateTime(p);
}

std::optional<DosDateTime> toDosDateTime(DateTime t) {
    const DateTimeParts p = decodeDateTime(t);
    // The year field has seven bits, offsets 0 to 127 from 1980.
    if (p.year < 1980 || p.year > 2107) {
        return std::nullopt;
    }
    DosDateTime w;
    w.date = static_cast<std::uint16_t>((p.year - 1980) << 9 | p.month << 5 | p.day);
    // Halving drops odd seconds, and milliseconds are lost: 12:34:56 and 12:34:57 both pack to
    // 25692.
    w.time = static_cast<std::uint16_t>(p.hour << 11 | p.minute << 5 | p.second / 2);
    return w;
}

std::optional<DateTime> fromDosDateTime(DosDateTime w) {
    DateTimeParts p;
    // The top fields need no mask, as the shift leaves only their own bits. A zero date word has
    // month 0 and is rejected below.
    p.year = 1980 + (w.date >> 9);
    p.month = (w.date >> 5) & 0x0F;
    p.day = w.date & 0x1F;
    p.hour = w.time >> 11;
    p.minute = (w.time >> 5) & 0x3F;
    p.second = (w.time & 0x1F) * 2;
    // Seconds/2 of 30 and 31 fit in the field but name no second of a minute.
    return encodeDateTime(p);
}

}  // namespace plat
