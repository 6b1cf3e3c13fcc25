// Runs the TOML reader over the public conformance cases for TOML 1.1: every
// valid document must decode to the expected tagged-JSON tree, every invalid
// one must fail.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/toml/toml.hpp"

namespace {

namespace fs = std::filesystem;
using quill::toml::Kind;
using quill::toml::Value;

// Cases where the reader accepts or rejects on purpose against the suite,
// each with its reason. Kept empty while no case needs one; integers beyond
// 64 bits (accepted on purpose up to the 128-bit ranges) are not tested as
// invalid by the 1.1 list.
const std::map<std::string, std::string>& deviations() {
    // Keys are case file names and values are reasons. The list is empty, so every case is judged
    // strictly, and a listed case that passes is itself reported as a failure by the loop below.
    static const std::map<std::string, std::string> list = {};
    return list;
}

// ---- a small JSON reader, enough for the suite's expected trees ----

struct Json {
    // One struct carries every JSON kind: text for strings and for number or bool literals, items
    // for arrays, and members for objects. Members are kept in document order and duplicate keys
    // are not merged.
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    std::string text;  // String: the text; Number/Bool: the literal
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // A linear search where the first matching key wins; returns null when the key is absent.
    const Json* member(std::string_view key) const {
        for (const auto& [k, v] : members) {
            if (k == key) return &v;
        }
        return nullptr;
    }
};

// A recursive-descent reader over a non-owning view, so the text passed in must outlive the
// reader.
class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}

    // Succeeds only when one value is followed by nothing but whitespace; trailing content fails.
    bool read(Json& out) {
        if (!value(out)) return false;
        ws();
        return pos_ == s_.size();
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;

    void ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
    }
    // Skips whitespace first; on a mismatch pos_ stays past that whitespace.
    bool eat(char c) {
        ws();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Encodes a code point as one to four UTF-8 bytes. For example, 0xE9 becomes 0xC0|(0xE9>>6) =
    // 0xC3 followed by 0x80|(0xE9&0x3F) = 0xA9.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Reads exactly four hex digits of either case into cp; fails if fewer than four remain or one
    // is not hex.
    bool hex4(std::uint32_t& cp) {
        if (pos_ + 4 > s_.size()) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[pos_++];
            cp *= 16;
            if (h >= '0' && h <= '9') cp += static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') cp += static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp += static_cast<std::uint32_t>(h - 'A' + 10);
            else return false;
        }
        return true;
    }
    // Raw bytes, including multi-byte UTF-8, are copied unchanged. Reaching the end without a
    // closing quote returns false.
    bool string(std::string& out) {
        if (!eat('"')) return false;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        pos_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low)) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    // Dispatches on the first non-whitespace character: object, array, string, or else a bare
    // token.
    bool value(Json& out) {
        ws();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            out.type = Json::Type::Object;
            if (eat('}')) return true;
            do {
                std::string key;
                Json v;
                if (!string(key) || !eat(':') || !value(v)) return false;
                out.members.emplace_back(std::move(key), std::move(v));
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++pos_;
            out.type = Json::Type::Array;
            if (eat(']')) return true;
            do {
                Json v;
                if (!value(v)) return false;
                out.items.push_back(std::move(v));
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') {
            out.type = Json::Type::String;
            return string(out.text);
        }
        // A bare token runs to the next delimiter. true/false become Bool, null becomes Null, and
        // anything else becomes Number without checking its digits. An empty token, such as a
        // stray comma, fails.
        const std::size_t start = pos_;
        while (pos_ < s_.size() && std::string_view(",}] \n\r\t").find(s_[pos_]) == std::string_view::npos) ++pos_;
        out.text = std::string(s_.substr(start, pos_ - start));
        if (out.text == "true" || out.text == "false") out.type = Json::Type::Bool;
        else if (out.text == "null") out.type = Json::Type::Null;
        else out.type = Json::Type::Number;
        return !out.text.empty();
    }
};

// ---- comparing the reader's tree with the expected tree ----

struct DatetimeParts {
    // All parts are kept as strings so that the defaulted == compares them member by member.
    std::string type;  // datetime, datetime-local, date-local, time-local
    std::string date, hour, minute, second, fraction, offset;

    bool operator==(const DatetimeParts&) const = default;
};

// Splits a datetime as written (either ours or the suite's) into comparable
// parts: seconds default to 00, trailing zeros of the fraction do not count,
// the separator and the case of T and Z do not matter.
DatetimeParts split_datetime(std::string_view s) {
    DatetimeParts p;
    // A date is recognised by a dash at index 4 and at least ten characters; a date with nothing
    // after it is a date-local.
    if (s.size() >= 10 && s[4] == '-') {
        p.date = std::string(s.substr(0, 10));
        s.remove_prefix(10);
        if (s.empty()) {
            p.type = "date-local";
            return p;
        }
        // Drops the single separator character, which may be T, t or a space.
        s.remove_prefix(1);  // T, t or space
    }
    // Hour and minute are taken from fixed positions in HH:MM.
    p.hour = std::string(s.substr(0, 2));
    p.minute = std::string(s.substr(3, 2));
    s.remove_prefix(std::min<std::size_t>(5, s.size()));
    // Seconds default to "00", so "07:32" and "07:32:00" compare equal.
    p.second = "00";
    if (!s.empty() && s[0] == ':') {
        p.second = std::string(s.substr(1, 2));
        s.remove_prefix(std::min<std::size_t>(3, s.size()));
        if (!s.empty() && s[0] == '.') {
            std::size_t n = 1;
            while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
            p.fraction = std::string(s.substr(1, n - 1));
            while (!p.fraction.empty() && p.fraction.back() == '0') p.fraction.pop_back();
            s.remove_prefix(n);
        }
    }
    // Whatever remains is the offset, compared as text; only a lower-case z is normalised.
    p.offset = std::string(s);
    if (p.offset == "z") p.offset = "Z";
    if (p.date.empty()) p.type = "time-local";
    else p.type = p.offset.empty() ? "datetime-local" : "datetime";
    return p;
}

// Returns nullopt unless the whole text parses. The leading '+' is stripped because from_chars
// does not accept one. inf and nan are matched by name with an optional sign.
std::optional<double> json_float(const std::string& text) {
    if (text == "inf" || text == "+inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    if (text == "nan" || text == "+nan" || text == "-nan") return NAN;
    std::string_view t = text;
    if (t.starts_with('+')) t.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return d;
}

// Uses the suite's type words in mismatch messages; "?" covers values outside the listed
// enumerators.
std::string kind_name(Kind k) {
    switch (k) {
        case Kind::String: return "string";
        case Kind::Integer: return "integer";
        case Kind::Float: return "float";
        case Kind::Boolean: return "bool";
        case Kind::Datetime: return "datetime";
        case Kind::Array: return "array";
        case Kind::Table: return "table";
    }
    return "?";
}

// Empty when equal, else where and how they differ.
std::string compare(const Value& got, const Json& want, const std::string& where) {
    // A leaf is written as an object with exactly the string members type and value. A TOML table
    // that has keys named type and value is not mistaken for a leaf, because its member values are
    // objects rather than strings.
    const bool tagged = want.type == Json::Type::Object && want.members.size() == 2 && want.member("type") &&
                        want.member("value") && want.member("type")->type == Json::Type::String &&
                        want.member("value")->type == Json::Type::String;
    if (tagged) {
        const std::string& type = want.member("type")->text;
        const std::string& text = want.member("value")->text;
        const std::string mismatch = where + ": expected " + type + " " + text + ", got " + kind_name(got.kind);
        if (type == "string") {
            if (got.kind != Kind::String || got.string != text) return mismatch + " \"" + got.string + "\"";
        } else if (type == "integer") {
            // Normalises to the form to_string gives, for example "+42" to "42" and "-0" to "0".
            std::string norm = text.starts_with('+') ? text.substr(1) : text;
            if (norm == "-0") norm = "0";
            if (got.kind != Kind::Integer || got.integer.to_string() != norm) {
                return mismatch + " " + got.integer.to_string();
            }
        } else if (type == "float") {
            const auto expected = json_float(text);
            if (got.kind != Kind::Float || !expected) return mismatch;
            // NaN never equals itself, so only its presence is checked and its sign is ignored;
            // infinities compare with ==.
            const bool same = std::isnan(*expected) ? std::isnan(got.floating) : got.floating == *expected;
            if (!same) return mismatch + " " + std::to_string(got.floating);
        } else if (type == "bool") {
            if (got.kind != Kind::Boolean || (got.boolean ? "true" : "false") != text) return mismatch;
        } else if (type == "datetime" || type == "datetime-local" || type == "date-local" ||
                   type == "time-local") {
            if (got.kind != Kind::Datetime) return mismatch;
            // Both sides are split the same way. expected.type is then overwritten with the
            // suite's tag, so the kind derived from our string must match it.
            DatetimeParts expected = split_datetime(text);
            expected.type = type;
            if (split_datetime(got.string) != expected) return mismatch + " " + got.string;
        } else {
            return where + ": unknown expected type " + type;
        }
        return {};
    }
    // Arrays are compared in order, and the first difference is returned with a path such as
    // root.a[2].
    if (want.type == Json::Type::Array) {
        if (got.kind != Kind::Array) return where + ": expected an array, got " + kind_name(got.kind);
        if (got.array.size() != want.items.size()) return where + ": array length differs";
        for (std::size_t i = 0; i < want.items.size(); ++i) {
            if (auto d = compare(got.array[i], want.items[i], where + "[" + std::to_string(i) + "]"); !d.empty()) {
                return d;
            }
        }
        return {};
    }
    if (want.type != Json::Type::Object) return where + ": malformed expectation";
    if (got.kind != Kind::Table) return where + ": expected a table, got " + kind_name(got.kind);
    // The size check catches extra keys in got; each expected key is then looked up and compared
    // recursively, giving paths like root.a.b.
    if (got.table.size() != want.members.size()) return where + ": table size differs";
    for (const auto& [key, value] : want.members) {
        const Value* child = got.find(key);
        if (!child) return where + ": missing key " + key;
        if (auto d = compare(*child, value, where + "." + key); !d.empty()) return d;
    }
    return {};
}

// Reads the whole file in binary; returns nullopt only if the file cannot be opened.
std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TomlConformance, Toml110CasesPass) {
    // The list file names the cases, one path per line under root; the test is skipped when the
    // list is missing.
    const fs::path root = fs::path(QUILLMARC_SHARED_DIR) / "toml-test" / "tests";
    const auto list = read_file(root / "files-toml-1.1.0");
    if (!list) GTEST_SKIP() << "conformance cases not found under " << root;

    std::size_t passed = 0;
    std::size_t deviated = 0;
    std::vector<std::string> failures;
    std::istringstream lines(*list);
    std::string name;
    while (std::getline(lines, name)) {
        // Only .toml entries are run; the expected .json files are found beside them.
        if (!name.ends_with(".toml")) continue;
        const auto text = read_file(root / name);
        if (!text) {
            failures.push_back(name + ": cannot read");
            continue;
        }
        // Cases under valid/ must parse and match; every other case must be rejected.
        const bool valid = name.starts_with("valid/");
        const auto parsed = quill::toml::parse(*text);
        std::string problem;
        if (valid) {
            if (!parsed) {
                problem = "rejected: " + parsed.error().message;
            } else {
                // The expected tree lives in a file with the same stem and a .json extension.
                const fs::path json_path = (root / name).replace_extension(".json");
                const auto json_text = read_file(json_path);
                Json expected;
                if (!json_text || !JsonReader(*json_text).read(expected)) {
                    problem = "cannot read the expected JSON";
                } else {
                    problem = compare(*parsed, expected, "root");
                }
            }
        } else if (parsed) {
            problem = "accepted an invalid document";
        }
        // A listed deviation counts only while it still differs; once it conforms, it is reported
        // so that the entry gets removed.
        const auto deviation = deviations().find(name);
        if (deviation != deviations().end()) {
            if (problem.empty()) failures.push_back(name + ": listed as a deviation but conforms now");
            else ++deviated;
            continue;
        }
        if (problem.empty()) ++passed;
        else failures.push_back(name + ": " + problem);
    }
    // Every failure is reported separately so that all of them appear. Requiring at least one pass
    // stops an empty or unreadable list from passing vacuously.
    std::cout << "TOML 1.1 conformance: " << passed << " passed, " << failures.size() << " failed, " << deviated
              << " deviations\n";
    for (const std::string& f : failures) ADD_FAILURE() << f;
    EXPECT_GT(passed, 0u);
}

}  // namespace
