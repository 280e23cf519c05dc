#include "workbook/workbook_reading.h"

// Dates as workbooks keep them: a serial number of days (the fraction is the time of day) shown
// as a date only by its number format. Serials count from 1899-12-30 in the 1900 system, which
// takes 1900 for a leap year as Excel does (serials below 61 stand one day later than a plain
// count gives), or from 1904-01-01 in the 1904 system. A format shows a date or a time when it is
// one of the built-in formats 14-22 and 45-47, or when its own code holds y, m, d, h or s outside
// quoted text, escapes and [brackets]; only the code's first section counts, and an "m" is
// minutes in a code with hours or seconds and neither years nor days. A value shown as a time
// alone, whole part 0, has no date. Texts in ISO form ("2024-03-05", "2024-03-05T14:07:00Z",
// "14:07:00") are the dates a file stores as text.

#include <cctype>
#include <cmath>
#include <cstdio>

namespace corvane::workbook_reading {

namespace {

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(year + (m <= 2));
}

}  // namespace

DateTime date_from_serial(double serial, bool date1904, DateKind kind) {
    DateTime result;
    double whole = std::floor(serial);
    double fraction = serial - whole;
    auto days = static_cast<std::int64_t>(whole);
    long long milliseconds = std::llround(fraction * 86400000.0);
    if (milliseconds >= 86400000) {
        milliseconds -= 86400000;
        ++days;
    }
    if (!kind.date && days == 0) {
        // A time of day alone.
        result.year = result.month = result.day = 0;
    } else {
        std::int64_t unix_days;
        if (date1904) {
            unix_days = days - 24107;  // 1904-01-01 is 24107 days before 1970-01-01
        } else {
            if (days < 61)
                ++days;  // the non-existent 1900-02-29
            unix_days = days - 25569;
        }
        civil_from_days(unix_days, result.year, result.month, result.day);
    }
    result.has_time = kind.time || milliseconds != 0;
    result.hour = static_cast<int>(milliseconds / 3600000);
    result.minute = static_cast<int>(milliseconds / 60000 % 60);
    result.second = static_cast<double>(milliseconds % 60000) / 1000.0;
    return result;
}

// Days since 1899-12-30 of a civil date (Howard Hinnant's algorithm, shifted).
double serial_of(const DateTime& d) {
    std::int64_t y = d.year - (d.month <= 2);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = d.month > 2 ? d.month - 3 : d.month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = era * 146097 + doe - 719468 + 25569;
    if (d.year == 0 && d.month == 0 && d.day == 0)
        days = 0;
    else if (days < 61)
        --days;  // Excel counts the non-existent 1900-02-29
    return static_cast<double>(days) + (d.hour * 3600 + d.minute * 60 + d.second) / 86400.0;
}

// Parses "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS[.fff][Z]" or "HH:MM:SS".
std::optional<DateTime> parse_iso_date(const std::string& text) {
    DateTime d;
    int y = 0, mo = 0, da = 0, h = 0, mi = 0;
    double s = 0;
    char sep = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%lf", &y, &mo, &da, &sep, &h, &mi, &s) == 7 &&
        (sep == ' ' || sep == 'T')) {
        d = DateTime{y, mo, da, h, mi, s, true};
        return d;
    }
    if (text.size() >= 10 && std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &da) == 3 &&
        text.find(':') == std::string::npos) {
        d = DateTime{y, mo, da, 0, 0, 0, false};
        return d;
    }
    if (std::sscanf(text.c_str(), "%d:%d:%lf", &h, &mi, &s) == 3) {
        d = DateTime{0, 0, 0, h, mi, s, true};
        return d;
    }
    return std::nullopt;
}

DateKind date_kind_of_format(int id, const std::string* code) {
    DateKind kind;
    if (code == nullptr) {
        if (id >= 14 && id <= 17)
            kind.date = true;
        if (id == 22)
            kind.date = kind.time = true;
        if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
            kind.time = true;
        return kind;
    }
    bool in_quotes = false, year_or_day = false, month_or_minute = false;
    for (std::size_t i = 0; i < code->size(); ++i) {
        char c = (*code)[i];
        if (in_quotes) {
            if (c == '"')
                in_quotes = false;
            continue;
        }
        if (c == '"') {
            in_quotes = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal or padding
        } else if (c == '[') {
            std::size_t close = code->find(']', i);
            if (close == std::string::npos)
                break;
            // Colours, conditions and locales show nothing; elapsed hours, minutes or seconds
            // ("[h]", "[mm]", "[ss]") are a time.
            std::string inside = code->substr(i + 1, close - i - 1);
            if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string::npos)
                kind.time = true;
            i = close;
        } else if (c == ';') {
            break;
        } else {
            char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (l == 'y' || l == 'd')
                year_or_day = true;
            if (l == 'm')
                month_or_minute = true;
            if (l == 'h' || l == 's')
                kind.time = true;
        }
    }
    kind.date = year_or_day || (month_or_minute && !kind.time);
    return kind;
}

std::uint32_t FormatTable::format_index(int id, const std::string* code) {
    NumberFormat format;
    format.id = id;
    if (code != nullptr)
        format.code = *code;
    DateKind kind = date_kind_of_format(id, code);
    format.shows_date = kind.date;
    format.shows_time = kind.time;
    auto key = std::make_pair(id, format.code);
    auto it = known_.find(key);
    if (it != known_.end())
        return it->second;
    book_.formats.push_back(std::move(format));
    auto index = static_cast<std::uint32_t>(book_.formats.size() - 1);
    known_.emplace(std::move(key), index);
    return index;
}

std::uint32_t FormatTable::date_format(DateShape shape) {
    // 164 is the first id a workbook gives a format code of its own.
    static const std::string date = "yyyy-mm-dd", date_time = "yyyy-mm-dd hh:mm:ss",
                             time = "hh:mm:ss";
    return format_index(164, shape == DateShape::date        ? &date
                             : shape == DateShape::date_time ? &date_time
                                                             : &time);
}

}  // namespace corvane::workbook_reading
