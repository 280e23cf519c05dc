/*
 * Makes the cell kinds that need a named factory, turns a cell into text and orders two cells.
 * Comparison first ranks both cells by kind and looks at the values only when the ranks match, so
 * the accessors it calls find the kind they require. Dates are ordered through their text form,
 * which ties that format to the sort order.
 */
#include "table/cell.h"

#include <charconv>
#include <cstdio>

namespace corvane {

Cell Cell::real(double value) {
    Cell c;
    c.value_ = value;
    return c;
}

Cell Cell::boolean(bool value) {
    Cell c;
    c.value_ = value;
    return c;
}

Cell Cell::date(DateTime value) {
    Cell c;
    c.value_ = value;
    return c;
}

std::string Cell::text_form() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(double d) const {
            char buffer[64];
            // The shortest form drops a needless fraction, so 2.0 gives "2", the same text as the
            // whole number 2.
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
            return ec == std::errc() ? std::string(buffer, end) : std::string();
        }
        std::string operator()(bool b) const { return b ? "TRUE" : "FALSE"; }
        std::string operator()(const DateTime& d) const {
            char buffer[64];
            // Tested before has_time, so a time alone prints no zero date. Seconds are cut, not
            // rounded: 59.9 shows as 59.
            if (d.year == 0 && d.month == 0 && d.day == 0) {
                std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", d.hour, d.minute,
                              static_cast<int>(d.second));
            } else if (d.has_time) {
                std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", d.year,
                              d.month, d.day, d.hour, d.minute, static_cast<int>(d.second));
            } else {
                std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
            }
            return buffer;
        }
    };
    return std::visit(Visitor{}, value_);
}

namespace {

int kind_rank(const Cell& c) {
    // Whole numbers and reals share a rank, so 1.5 sorts between 1 and 2.
    if (c.is_integer() || c.is_real())
        return 0;
    if (c.is_bool())
        return 1;
    if (c.is_date())
        return 2;
    if (c.is_text())
        return 3;
    return 4;
}

double as_double(const Cell& c) {
    return c.is_integer() ? static_cast<double>(c.integer()) : c.real_value();
}

}  // namespace

std::strong_ordering compare_values(const Cell& a, const Cell& b) {
    int ra = kind_rank(a);
    int rb = kind_rank(b);
    if (ra != rb)
        return ra <=> rb;
    switch (ra) {
        case 0:
            // Two whole numbers skip the conversion to double, which would make 9007199254740993
            // equal to 9007199254740992.
            if (a.is_integer() && b.is_integer())
                return a.integer() <=> b.integer();
            {
                double x = as_double(a), y = as_double(b);
                if (x < y)
                    return std::strong_ordering::less;
                if (x > y)
                    return std::strong_ordering::greater;
                return std::strong_ordering::equal;
            }
        case 1:
            return a.bool_value() <=> b.bool_value();
        case 2:
            // Zero-padded parts from year down to second let text order follow the calendar; a
            // date without a time is a prefix of the same date with one and sorts before it.
            return a.text_form() <=> b.text_form();
        case 3: {
            // Code-point order equals byte order for UTF-8.
            int r = a.text().compare(b.text());
            return r < 0 ? std::strong_ordering::less
                         : (r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
        }
        default:
            return std::strong_ordering::equal;
    }
}

}  // namespace corvane
