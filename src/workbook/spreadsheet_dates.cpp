#include "workbook/sheet_grid.h"

// Spreadsheet dates: serial numbers in the 1900 and 1904 systems, ISO texts, and the number
// formats that make a number a date or a time.

#include <cmath>

namespace corvane::workbook_detail {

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

// Converts a spreadsheet serial number to a date. Serials count days from 1899-12-30 (Excel's
// 1900 system, which treats 1900 as a leap year, hence serials below 61 are shifted by one), or
// from 1904-01-01.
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

// Whether a number format shows a date or a time: built-in formats 14-22 and 45-47, or a
// custom code with y, m, d, h or s outside quoted text, escapes and [brackets] (colours,
// conditions, locales, elapsed-time counters). Only the first section counts. An "m" is
// minutes in a code with hours or seconds and neither years nor days.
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
            // Elapsed hours, minutes or seconds: "[h]", "[mm]", "[ss]".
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

// Whole numbers become whole-number cells, others reals.
Cell number_cell(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
        return Cell(static_cast<std::int64_t>(value));
    }
    return Cell::real(value);
}

Cell number_cell(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return Cell(text);
    return number_cell(value);
}

}  // namespace corvane::workbook_detail
