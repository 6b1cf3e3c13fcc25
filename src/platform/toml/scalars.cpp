/*
 * Parses and checks TOML scalar literals. Numbers become a Number holding either a double or a
 * 128-bit unsigned magnitude with a sign flag, while date-times are only validated. parse_number
 * removes one sign and handles inf and nan, then prefixed radix integers. Any other literal
 * containing '.', 'e' or 'E' goes to parse_float, and the rest takes the decimal integer path.
 * Both number paths split text with digit_run, which drops underscores, and build integers with
 * accumulate against a limit. Errors are messages that quote the literal through quote_literal.
 */
#include "platform/toml/scalars.hpp"
#include "platform/text/display_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quill::toml::scalars {

namespace {

using u128 = unsigned __int128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A letter is a digit only when its value is below the radix, so 'a' (10) gives -1 in radix 8 and
// 10, and any character outside 0-9, a-f and A-F gives -1.
int digit_value(char c, int radix) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < radix ? v : -1;
}

// Consumes `digit *( [ "_" ] digit )` in the given radix starting at pos and
// appends the digits (without underscores) to out. False when there is no
// digit at pos or an underscore does not stand between two digits.
bool digit_run(std::string_view s, std::size_t& pos, int radix, std::string& out) {
    // Each underscore must be followed by a digit of the radix, so "1_2" appends "12" while "1__2"
    // and "1_" fail.
    if (pos >= s.size() || digit_value(s[pos], radix) < 0) return false;
    out += s[pos++];
    while (pos < s.size()) {
        if (s[pos] == '_') {
            if (pos + 1 >= s.size() || digit_value(s[pos + 1], radix) < 0) return false;
            ++pos;
        } else if (digit_value(s[pos], radix) < 0) {
            break;
        }
        // After an underscore pos already points at the following digit, so the same append serves
        // both branches.
        out += s[pos++];
    }
    return true;
}

std::string invalid(std::string_view literal) {
    return fmt::format("invalid number {}", quote_literal(literal));
}

// Accumulates digits into a 128-bit magnitude; false on overflow.
bool accumulate(std::string_view digits, int radix, u128 limit, u128& out) {
    u128 value = 0;
    for (char c : digits) {
        const auto d = static_cast<u128>(digit_value(c, radix));
        // Tests for overflow before multiplying: value*radix+d exceeds limit exactly when value >
        // (limit-d)/radix with floor division. With the negative limit 2^127,
        // "-170141183460469231731687303715884105728" still fits.
        if (value > (limit - d) / static_cast<u128>(radix)) return false;
        value = value * static_cast<u128>(radix) + d;
    }
    out = value;
    return true;
}

std::expected<Number, std::string> parse_float(std::string_view literal, bool negative,
                                               std::string_view body) {
    // body: the literal without its sign.
    std::string int_digits;
    std::string frac_digits;
    std::string exp_digits;
    bool exp_negative = false;
    std::size_t pos = 0;
    if (!digit_run(body, pos, 10, int_digits)) return std::unexpected(invalid(literal));
    // The check runs on the underscore-free digits, so "0.5" passes but "01.5" and "0_1.5" are
    // rejected.
    if (int_digits.size() > 1 && int_digits[0] == '0') return std::unexpected(invalid(literal));
    bool has_frac = false;
    bool has_exp = false;
    if (pos < body.size() && body[pos] == '.') {
        ++pos;
        if (!digit_run(body, pos, 10, frac_digits)) return std::unexpected(invalid(literal));
        has_frac = true;
    }
    if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
        ++pos;
        if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) {
            exp_negative = body[pos] == '-';
            ++pos;
        }
        if (!digit_run(body, pos, 10, exp_digits)) return std::unexpected(invalid(literal));
        has_exp = true;
    }
    // A decimal float must consume the whole body and have a fraction or an exponent; "1.5x" stops
    // early and fails here.
    if (pos != body.size() || (!has_frac && !has_exp)) return std::unexpected(invalid(literal));

    // Rebuilds plain decimal text without underscores or sign for from_chars. The sign is applied
    // at the end, so "-0.0" yields negative zero.
    std::string plain = int_digits;
    if (has_frac) plain += "." + frac_digits;
    if (has_exp) plain += (exp_negative ? "e-" : "e") + exp_digits;
    double value = 0.0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range is either too large or too small; the decimal exponent
        // of the first significant digit tells which.
        const std::string mantissa = int_digits + frac_digits;
        const std::size_t first = mantissa.find_first_not_of('0');
        long long exponent = 0;
        for (char c : exp_digits) {
            // Capping at 1e9 keeps a very long exponent digit string from overflowing long long
            // while still deciding the direction.
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        if (exp_negative) exponent = -exponent;
        // The decimal exponent of the first nonzero digit: "1e400" gives 400+1-0 = 401, an
        // overflow, and "0.0001e-400" gives -400+1-4 = -403, which becomes zero.
        const long long magnitude =
            exponent + static_cast<long long>(int_digits.size()) - static_cast<long long>(first);
        if (first != std::string::npos && magnitude > 0) {
            return std::unexpected(std::string("floating-point number overflowed"));
        }
        value = 0.0;  // underflow rounds to zero
    } else if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) {
        return std::unexpected(invalid(literal));
    }
    Number n;
    n.is_float = true;
    n.floating = negative ? -value : value;
    return n;
}

int two_digits(std::string_view s, std::size_t pos) {
    if (pos + 2 > s.size() || !is_digit(s[pos]) || !is_digit(s[pos + 1])) return -1;
    return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Indexes by month-1, so month must already be 1 to 12, which check_datetime tests first.
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string quote_literal(std::string_view literal) {
    constexpr std::size_t kShown = 40;
    // Literals longer than 40 bytes are cut to their first 40 bytes and marked with "...".
    if (literal.size() <= kShown) return fmt::format("`{}`", display_text(literal));
    return fmt::format("`{}...`", display_text(literal.substr(0, kShown)));
}

std::expected<Number, std::string> parse_number(std::string_view literal) {
    bool negative = false;
    bool has_sign = false;
    std::string_view body = literal;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        has_sign = true;
        body.remove_prefix(1);
    }
    // Checked after the sign is removed, so "+inf" and "-nan" are accepted; negating NaN only
    // flips its sign bit.
    if (body == "inf" || body == "nan") {
        Number n;
        n.is_float = true;
        n.floating = body == "inf" ? std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::quiet_NaN();
        if (negative) n.floating = -n.floating;
        return n;
    }
    int radix = 10;
    // Only lowercase prefixes select a radix; "0X1" takes the decimal path and fails.
    if (body.size() >= 2 && body[0] == '0') {
        if (body[1] == 'x') radix = 16;
        else if (body[1] == 'o') radix = 8;
        else if (body[1] == 'b') radix = 2;
    }
    if (radix != 10) {
        // Prefixed integers take no sign and may use the full 128 bits.
        if (has_sign) return std::unexpected(invalid(literal));
        std::string digits;
        std::size_t pos = 2;
        if (!digit_run(body, pos, radix, digits) || pos != body.size()) {
            return std::unexpected(invalid(literal));
        }
        Number n;
        u128 magnitude = 0;
        if (!accumulate(digits, radix, ~static_cast<u128>(0), magnitude)) {
            return std::unexpected(std::string("integer number overflowed"));
        }
        n.integer.magnitude = magnitude;
        return n;
    }
    // This test must come after the radix branch, because a hex literal such as "0xE" contains an
    // E.
    if (body.find_first_of(".eE") != std::string_view::npos) {
        return parse_float(literal, negative, body);
    }
    std::string digits;
    std::size_t pos = 0;
    if (!digit_run(body, pos, 10, digits) || pos != body.size()) {
        return std::unexpected(invalid(literal));
    }
    if (digits.size() > 1 && digits[0] == '0') return std::unexpected(invalid(literal));
    // A negative value may reach 2^127, the two's-complement minimum; a positive one may reach
    // 2^128-1.
    const u128 limit = negative ? static_cast<u128>(1) << 127 : ~static_cast<u128>(0);
    Number n;
    u128 magnitude = 0;
    if (!accumulate(digits, 10, limit, magnitude)) {
        return std::unexpected(std::string("integer number overflowed"));
    }
    n.integer.magnitude = magnitude;
    // "-0" gives magnitude zero, and the negative flag is cleared so zero has a single form.
    n.integer.negative = negative && n.integer.magnitude != 0;
    return n;
}

std::expected<void, std::string> check_datetime(std::string_view s) {
    const auto fail = [&](std::string_view why) -> std::expected<void, std::string> {
        return std::unexpected(fmt::format("invalid datetime {}: {}", quote_literal(s), why));
    };
    std::size_t pos = 0;
    bool has_date = false;
    // A '-' at index 4 selects the date form; otherwise the text must begin with a time, which
    // then cannot carry an offset.
    if (s.size() >= 5 && s[4] == '-') {
        const int y_hi = two_digits(s, 0);
        const int y_lo = two_digits(s, 2);
        const int month = two_digits(s, 5);
        const int day = two_digits(s, 8);
        // two_digits returns -1 past the end, so a text shorter than a full date fails here.
        if (y_hi < 0 || y_lo < 0 || month < 0 || s.size() < 10 || s[7] != '-' || day < 0) {
            return fail("expected a date as YYYY-MM-DD");
        }
        const int year = y_hi * 100 + y_lo;
        if (month < 1 || month > 12) return fail("month out of range");
        // "2023-02-29" fails and "2024-02-29" passes.
        if (day < 1 || day > days_in_month(year, month)) return fail("day out of range");
        has_date = true;
        pos = 10;
        // A date alone, such as "1979-05-27", is valid.
        if (pos == s.size()) return {};
        if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') {
            return fail("expected `T` or a space between date and time");
        }
        ++pos;
    }
    const int hour = two_digits(s, pos);
    const int minute = two_digits(s, pos + 3);
    // The size test comes before s[pos+2] is read, so "07" alone fails here.
    if (hour < 0 || pos + 2 >= s.size() || s[pos + 2] != ':' || minute < 0) {
        return fail("expected a time as HH:MM or HH:MM:SS");
    }
    if (hour > 23) return fail("hour out of range");
    if (minute > 59) return fail("minute out of range");
    pos += 5;
    if (pos < s.size() && s[pos] == ':') {
        const int second = two_digits(s, pos + 1);
        if (second < 0) return fail("expected two digits of seconds");
        // 60 is allowed to admit a leap second.
        if (second > 60) return fail("second out of range");
        pos += 3;
        // A fraction may only follow seconds, and it takes any number of digits, at least one.
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            const std::size_t digits_start = pos;
            while (pos < s.size() && is_digit(s[pos])) ++pos;
            if (pos == digits_start) return fail("expected digits after the decimal point");
        }
    }
    if (pos == s.size()) return {};
    if (!has_date) return fail("unexpected text after the time");
    if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) return {};
    if (s[pos] == '+' || s[pos] == '-') {
        const int off_hour = two_digits(s, pos + 1);
        const int off_minute = two_digits(s, pos + 4);
        // The offset must be exactly "+HH:MM" or "-HH:MM" and end the text.
        if (off_hour < 0 || pos + 3 >= s.size() || s[pos + 3] != ':' || off_minute < 0 ||
            pos + 6 != s.size()) {
            return fail("expected an offset as Z, +HH:MM or -HH:MM");
        }
        if (off_hour > 23 || off_minute > 59) return fail("offset out of range");
        return {};
    }
    return fail("unexpected text after the time");
}

}  // namespace quill::toml::scalars
