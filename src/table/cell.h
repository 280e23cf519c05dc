#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace corvane {

// A calendar date with an optional time of day, as read from a workbook cell whose number
// format is a date format. Kept as a date so that it is written back as a date.
struct DateTime {
    int year = 1900;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    double second = 0;
    bool has_time = false;
    // A time of day without a date has year, month and day 0.

    bool operator==(const DateTime&) const = default;
};

// One cell of a Table: missing, or a value. Missing differs from empty text, and the text "1"
// differs from the whole number 1. Readers only ever store texts and whole numbers; tables
// read from a user's workbook may also hold reals, booleans and dates.
class Cell {
  public:
    using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, DateTime>;

    Cell() = default;
    Cell(std::string text) : value_(std::move(text)) {}
    Cell(const char* text) : value_(std::string(text)) {}
    Cell(std::string_view text) : value_(std::string(text)) {}
    Cell(std::int64_t number) : value_(number) {}
    Cell(int number) : value_(static_cast<std::int64_t>(number)) {}
    // Would silently become the whole number 0 or 1; use Cell::boolean.
    Cell(bool) = delete;
    static Cell real(double value);
    static Cell boolean(bool value);
    static Cell date(DateTime value);
    static Cell missing() { return Cell(); }

    bool is_missing() const { return std::holds_alternative<std::monostate>(value_); }
    bool is_text() const { return std::holds_alternative<std::string>(value_); }
    bool is_integer() const { return std::holds_alternative<std::int64_t>(value_); }
    bool is_real() const { return std::holds_alternative<double>(value_); }
    bool is_bool() const { return std::holds_alternative<bool>(value_); }
    bool is_date() const { return std::holds_alternative<DateTime>(value_); }

    // Precondition: the cell holds that kind of value.
    const std::string& text() const { return std::get<std::string>(value_); }
    std::int64_t integer() const { return std::get<std::int64_t>(value_); }
    double real_value() const { return std::get<double>(value_); }
    bool bool_value() const { return std::get<bool>(value_); }
    const DateTime& date_value() const { return std::get<DateTime>(value_); }

    // The text form: a text is itself, a whole number its decimal digits, a missing cell "".
    // Reals use the shortest form that reads back the same, booleans "TRUE"/"FALSE", dates
    // "YYYY-MM-DD" (with " HH:MM:SS" when they carry a time; "HH:MM:SS" for a time alone).
    std::string text_form() const;

    const Value& value() const { return value_; }

    // Equality by kind and value: two missing cells are equal; a text never equals a number.
    bool operator==(const Cell& other) const = default;

  private:
    Value value_;
};

// Orders two present cells: numbers by value, texts by code point (a prefix sorts first).
// Values of different kinds order by kind (numbers before texts). Missing cells are not
// ordered here; sorting places them last.
std::strong_ordering compare_values(const Cell& a, const Cell& b);

}  // namespace corvane
