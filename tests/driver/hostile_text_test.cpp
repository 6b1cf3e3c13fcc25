// Text from outside the program, as a hostile author would write it, through
// every kind of message the built program prints: no byte of it may start a
// line, move the cursor or retitle the terminal, and no line grows with it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ir/ids.hpp"
#include "run_program.hpp"

namespace quill {
namespace {

using namespace std::string_literals;
using testing::run_program;
using testing::RunResult;
using testing::TempDir;
using testing::write_file;
namespace stdfs = std::filesystem;

constexpr std::size_t kLineBound = 4096;

// A TOML basic string's contents; nothing when the text is not UTF-8 (a
// document must be).
std::optional<std::string> toml_basic(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04X}", c);
        } else if (c == 0xFF || c == 0xFE || c == 0xC0 || c == 0xC1) {
            return std::nullopt;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A name a file can have: no NUL or '/', at most 255 bytes.
std::optional<std::string> file_name(const std::string& text) {
    if (text.size() > 255 || text.find('\0') != std::string::npos || text.find('/') != std::string::npos ||
        text == "." || text == "..")
        return std::nullopt;
    return text;
}

// A single argument stays under the kernel's limit for one argument. (The
// command-line kinds put "zz" first, so that no text is close enough to a
// known name to bring a tip line into the message.)
std::string argument(const std::string& text) { return text.substr(0, 100 * 1024); }

std::string manifest(const std::string& name, std::uint64_t id, const std::string& loader, const std::string& file,
                     const std::string& extra = "") {
    return fmt::format("name = \"{}\"\nid = {}\nloader = \"{}\"\nfile = \"{}\"\n{}", name, id, loader, file, extra);
}

void make_bundle(const stdfs::path& dir) {
    write_file(dir / "manifest.toml", manifest("demo", fnv1a64("demo"), "lua", "init.lua"));
    write_file(dir / "init.lua", "return {}\n");
}

std::string contract(const std::string& name, const std::string& version, const std::string& type) {
    return fmt::format(
        "[[plugin_contract]]\nname = \"{}\"\nversion = \"{}\"\n\n[[plugin_contract.functions]]\nname = \"add\"\n"
        "params = [{{ name = \"a\", type = \"{}\" }}]\n",
        name, version, type);
}

using Setup = std::function<std::optional<std::vector<std::string>>(const TempDir&, const std::string&)>;

struct MessageKind {
    std::string name;
    Setup setup;  // writes the fixture; the arguments, or nothing when the text cannot occur there
};

std::optional<std::vector<std::string>> api_with(const TempDir& dir, const std::optional<std::string>& body) {
    if (!body) return std::nullopt;
    write_file(dir / "api.toml", *body);
    return std::vector<std::string>{"validate", "--api", (dir / "api.toml").string()};
}

std::optional<std::vector<std::string>> bundle_with(const TempDir& dir, const std::optional<std::string>& body) {
    if (!body) return std::nullopt;
    write_file(dir / "bundle.toml", *body);
    return std::vector<std::string>{"validate", "--bundle", (dir / "bundle.toml").string()};
}

// A bundle named "b" at 1.0.0 whose remaining lines are `rest` with the hostile
// text, made a TOML basic string, in place of {0}; none when it cannot be one.
std::optional<std::vector<std::string>> bundle_around(const TempDir& dir, const std::string& hostile,
                                                      fmt::format_string<const std::string&> rest) {
    const auto t = toml_basic(hostile);
    if (!t) return std::nullopt;
    return bundle_with(dir, "[bundle]\nname = \"b\"\nversion = \"1.0.0\"\n" + fmt::format(rest, *t));
}

std::optional<std::vector<std::string>> bundle_dir_with(const TempDir& dir, const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    write_file(dir / "b" / "manifest.toml", *text);
    write_file(dir / "b" / "init.lua", "return {}\n");
    return std::vector<std::string>{"validate", "--bundle-dir", (dir / "b").string()};
}

// One key pair for every run that signs.
std::optional<std::string> signing_key() {
    static const TempDir keys;
    static const bool made = run_program(QUILLMARC_BINARY, {"keygen", "--out", (keys / "k").string()}).status == 0;
    if (!made) return std::nullopt;
    return (keys / "k" / "signing.key").string();
}

const std::vector<MessageKind>& message_kinds() {
    static const std::vector<MessageKind> kinds{
        {"api unknown type",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h);
             return api_with(d, t ? std::optional(contract("math.calc", "1.0.0", *t)) : std::nullopt);
         }},
        {"api contract name",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h + "!");
             return api_with(d, t ? std::optional(contract(*t, "1.0.0", "i32")) : std::nullopt);
         }},
        {"api version",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic("1." + h);
             return api_with(d, t ? std::optional(contract("math.calc", *t, "i32")) : std::nullopt);
         }},
        {"api enum value",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h);
             return api_with(d, t ? std::optional(fmt::format("[[enum]]\nname = \"E\"\nrepr = \"u8\"\n"
                                                              "variants = [{{ name = \"A\", value = \"{}\" }}]\n",
                                                              *t))
                                  : std::nullopt);
         }},
        // Names that pass every check up to the last one, so only a text of
        // letters (spaces left out) can stand in them: the 1 MiB name.
        {"api inline expansion",
         [](const TempDir& d, const std::string& h) -> std::optional<std::vector<std::string>> {
             std::string id;
             for (char c : h) {
                 if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                     id += c;
                 else if (c != ' ')
                     return std::nullopt;
             }
             std::string schema;
             for (int i = 0; i < 6; ++i) {
                 schema += fmt::format("[[types]]\nname = \"T{}\"\nfields = [", i);
                 const std::string inner = i < 5 ? fmt::format("T{}", i + 1) : "u8";
                 for (int j = 0; j < 10; ++j) schema += fmt::format("{}[\"f{}\", \"{}\"]", j ? ", " : "", j, inner);
                 schema += "]\n";
             }
             schema += fmt::format("[[types]]\nname = \"R{0}\"\nfields = [[\"t\", \"T0\"]]\n", id);
             schema += fmt::format(
                 "[[plugin_contract]]\nname = \"m.c{0}\"\nversion = \"1.0.0\"\n"
                 "[[plugin_contract.functions]]\nname = \"f{0}\"\nparams = [[\"x\", \"R{0}\"]]\n",
                 id);
             return api_with(d, schema);
         }},
        {"api TOML parse error",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h);
             return api_with(d, t ? std::optional(fmt::format("\"{0}\" = 1\n\"{0}\" = 2\n", *t)) : std::nullopt);
         }},
        {"bundle file path",
         [](const TempDir& d, const std::string& h) {
             return bundle_around(d, "../" + h, "loader = \"lua\"\nfile = \"{0}\"\n");
         }},
        {"bundle loader",
         [](const TempDir& d, const std::string& h) {
             return bundle_around(d, h, "loader = \"{0}\"\n[bundle.file.linux]\nx86_64 = \"a.so\"\n");
         }},
        {"bundle plug-in name",
         [](const TempDir& d, const std::string& h) {
             return bundle_around(d, h,
                                  "loader = \"lua\"\nfile = \"init.lua\"\n"
                                  "[[plugin]]\nname = \"{0}\"\nimplements = []\n"
                                  "[[plugin]]\nname = \"{0}\"\nimplements = []\n");
         }},
        {"manifest version",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h);
             return bundle_dir_with(d, t ? std::optional(manifest("demo", fnv1a64("demo"), "lua", "init.lua",
                                                                  "version = \"" + *t + "\"\n"))
                                         : std::nullopt);
         }},
        {"manifest file",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h + ".lua");
             return bundle_dir_with(d, t ? std::optional(manifest("demo", fnv1a64("demo"), "lua", *t)) : std::nullopt);
         }},
        {"manifest loader",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h);
             return bundle_dir_with(
                 d, t ? std::optional(manifest("demo", fnv1a64("demo"), *t, "init.lua")) : std::nullopt);
         }},
        {"manifest name",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h);
             return bundle_dir_with(d, t ? std::optional(manifest(*t, 1, "lua", "init.lua")) : std::nullopt);
         }},
        {"manifest provides",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h);
             return bundle_dir_with(d, t ? std::optional(manifest("demo", fnv1a64("demo"), "lua", "init.lua",
                                                                  "provides = [\"c@" + *t + "\"]\n"))
                                         : std::nullopt);
         }},
        // The parse error's excerpt shows the document's line itself, raw
        // bytes and all, and a one-line document of any length.
        {"manifest syntax excerpt",
         [](const TempDir& d, const std::string& h) {
             bool utf8 = toml_basic(h).has_value();
             return bundle_dir_with(d, utf8 ? std::optional("x = \"" + h + "\" junk\n") : std::nullopt);
         }},
        {"manifest value excerpt",
         [](const TempDir& d, const std::string& h) {
             auto t = toml_basic(h);
             return bundle_dir_with(d, t ? std::optional("name = \"demo\"\nid = \"" + *t + "\"\n") : std::nullopt);
         }},
        {"verify symlink in bundle",
         [](const TempDir& d, const std::string& h) -> std::optional<std::vector<std::string>> {
             auto name = file_name(h);
             if (!name) return std::nullopt;
             auto key = signing_key();
             if (!key) return std::nullopt;
             make_bundle(d / "b1");
             run_program(QUILLMARC_BINARY, {"sign", "--bundle-dir", (d / "b1").string(), "--key", *key});
             stdfs::create_symlink("init.lua", d / "b1" / *name);
             return std::vector<std::string>{"verify", "--bundle-dir", (d / "b1").string()};
         }},
        {"sign symlink in bundle",
         [](const TempDir& d, const std::string& h) -> std::optional<std::vector<std::string>> {
             auto name = file_name(h);
             if (!name) return std::nullopt;
             auto key = signing_key();
             if (!key) return std::nullopt;
             make_bundle(d / "b1");
             stdfs::create_symlink("init.lua", d / "b1" / *name);
             return std::vector<std::string>{"sign", "--bundle-dir", (d / "b1").string(), "--key", *key};
         }},
        {"OK line",
         [](const TempDir& d, const std::string& h) -> std::optional<std::vector<std::string>> {
             auto name = file_name(h);
             if (!name) return std::nullopt;
             make_bundle(d / *name);
             return std::vector<std::string>{"validate", "--bundle-dir", (d / *name).string()};
         }},
        {"signed line",
         [](const TempDir& d, const std::string& h) -> std::optional<std::vector<std::string>> {
             auto name = file_name(h);
             if (!name) return std::nullopt;
             auto key = signing_key();
             if (!key) return std::nullopt;
             make_bundle(d / *name);
             return std::vector<std::string>{"sign", "--bundle-dir", (d / *name).string(), "--key", *key};
         }},
        {"PASS line",
         [](const TempDir& d, const std::string& h) -> std::optional<std::vector<std::string>> {
             auto name = file_name(h);
             if (!name) return std::nullopt;
             auto key = signing_key();
             if (!key) return std::nullopt;
             make_bundle(d / *name);
             run_program(QUILLMARC_BINARY, {"sign", "--bundle-dir", (d / *name).string(), "--key", *key});
             return std::vector<std::string>{"verify", "--bundle-dir", (d / *name).string()};
         }},
        {"FAIL line",
         [](const TempDir& d, const std::string& h)
             -> std::
                 optional<std::vector<std::string>> {
                     auto name = file_name(h);
                     if (!name) return std::nullopt;
                     make_bundle(d / *name);
                     return std::vector<std::string>{"verify", "--bundle-dir", (d / *name).string()};
                 }},
        {"keygen lines",
         [](const TempDir& d,
            const std::string& h) -> std::
                                      optional<std::vector<std::string>> {
                                          auto name = file_name(h);
                                          if (!name) return std::nullopt;
                                          return std::vector<std::string>{"keygen", "--out", (d / *name).string()};
                                      }},
        {"missing bundle dir",
         [](const TempDir&, const std::string& h)
             -> std::
                 optional<std::vector<std::string>> {
                     return std::vector<std::string>{"validate", "--bundle-dir", argument("/nonexistent/" + h)};
                 }},
        {"unknown language",
         [](const TempDir& d, const std::string& h) -> std::
                                                        optional<std::vector<std::string>> {
                                                            // The option takes text: the parser refuses one that is not
                                                            // UTF-8 before it is named.
                                                            if (!toml_basic(h)) return std::nullopt;
                                                            return std::vector<std::string>{"generate",
                                                                                            "--lang",
                                                                                            argument(h),
                                                                                            "--api",
                                                                                            (d / "api.toml").string(),
                                                                                            "--out",
                                                                                            (d / "out").string()};
                                                        }},
        {"unknown subcommand",
         [](const TempDir&, const std::string& h)
             -> std::optional<std::vector<std::string>> { return std::vector<std::string>{argument("zz" + h)}; }},
        {"unknown option",
         [](const TempDir&,
            const std::string& h) -> std::
                                      optional<std::vector<std::string>> {
                                          return std::vector<std::string>{"validate", argument("--zz" + h)};
                                      }},
    };
    return kinds;
}

// Why a line could not stand on a terminal as printed, or nothing.
std::optional<std::string> line_fault(std::string_view line) {
    if (line.size() > kLineBound) return fmt::format("{} bytes long", line.size());
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > line.size()) return fmt::format("invalid UTF-8 at byte {}", i);
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(line[i + k]);
            if ((b & 0xC0) != 0x80) return fmt::format("invalid UTF-8 at byte {}", i);
            cp = (cp << 6) | (b & 0x3F);
        }
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        const bool separator = cp == 0x2028 || cp == 0x2029;
        const bool bidi = cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                          (cp >= 0x2066 && cp <= 0x2069);
        if (control || separator || bidi) return fmt::format("U+{:04X} at byte {}", cp, i);
        i += n;
    }
    return std::nullopt;
}

// The lines of one output stream, after checking that it ends with a line feed.
std::vector<std::string_view> lines_of(std::string_view text, const std::string& where) {
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    EXPECT_TRUE(text.ends_with('\n')) << where;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) lf = text.size();
        lines.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

TEST(HostileText, EveryMessageShowsItEscapedOnTheLinesItWouldHaveAnyway) {
#ifdef QUILLMARC_SANITIZED
    // About 260 starts of the instrumented program cost minutes; the helper
    // and the excerpt run instrumented in their own tests, and the Release
    // build checks the same output.
    GTEST_SKIP() << "run in the Release build";
#endif
    const std::vector<std::pair<std::string, std::string>> texts{
        {"terminal sequences", "\x1b]0;pwned\x07\x1b[2J\rPASS: b1"},
        {"line feed", "nothing; OK: b.lua\nerror: nothing; OK: b.lua"},
        {"carriage return", "1.0\r\nOK: bd"},
        {"NUL", "a\0b"s},
        {"C1 CSI",
         "\xc2\x9b"
         "31mred"},
        {"line separator", "a\u2028OK: b"},
        {"bidi override", "\u202etxt.exe"},
        {"invalid UTF-8", "bad\xff\xfe"},
        {"1 MiB name", std::string(1 << 20, 'n')},
    };
    for (const MessageKind& kind : message_kinds()) {
        // The same message for an ordinary text: the shape each hostile run keeps.
        TempDir plain_dir;
        auto plain_args = kind.setup(plain_dir, "plain name");
        ASSERT_TRUE(plain_args) << kind.name;
        const RunResult plain = run_program(QUILLMARC_BINARY, *plain_args);
        const std::size_t plain_out = lines_of(plain.out, kind.name).size();
        const std::size_t plain_err = lines_of(plain.err, kind.name).size();
        ASSERT_GT(plain_out + plain_err, 0u) << kind.name;

        for (const auto& [label, text] : texts) {
            TempDir dir;
            auto args = kind.setup(dir, text);
            if (!args) continue;
            const RunResult r = run_program(QUILLMARC_BINARY, *args);
            const std::string where = kind.name + " / " + label;
            EXPECT_EQ(r.status, plain.status) << where << "\n" << r.err;
            auto out = lines_of(r.out, where);
            auto err = lines_of(r.err, where);
            EXPECT_EQ(out.size(), plain_out) << where << "\n" << r.out;
            EXPECT_EQ(err.size(), plain_err) << where << "\n" << r.err.substr(0, 2000);
            for (const auto& lines : {out, err}) {
                for (std::string_view line : lines) {
                    if (auto fault = line_fault(line)) {
                        ADD_FAILURE() << where << ": " << *fault;
                    }
                }
            }
            if (label == "terminal sequences") {
                EXPECT_NE((r.out + r.err).find("\\u{1b}"), std::string::npos) << where << " shows the text\n" << r.err;
            }
        }
    }
}

// The run above reaches the messages that someone wrote a fixture for. This
// finds every message that quotes a value, in the source itself: wherever a
// message is formatted (fmt::format and fmt::print, or a string built with
// `+`), a value that stands right after an opening quote (`{}`, "{}", '{}')
// is a quoted text, and it must come through one of the helpers that show
// text by the display rule. A new message that quotes a name raw fails here
// before any hostile input meets it. Values that are not text from outside
// (numbers, the program's own field names, already-shown text) are listed
// with the reason, one by one, so that each exception is a decision.
namespace source_scan {

// Calls and names whose result is text in its shown form.
constexpr std::array<std::string_view, 8> kShowingHelpers{
    "display_text(", "escape_for_display(", "display_source_location(", "display_path(",
    "display_path_whole(", "display_message(", "quoted(", "join_keys(",
};

struct Exception {
    std::string_view file, argument, reason;
};
const std::vector<Exception> kNotOutsideText{
    {"src/bundle/manifest_writer.cpp", "escape_basic(text)", "TOML written to a file, not a message"},
    {"src/bundle/manifest_writer.cpp", "min_major", "a number in a written manifest"},
    {"src/bundle/manifest_writer.cpp", "bundle.version.major", "a number in a written manifest"},
    {"src/parser/decode.cpp", "v.integer.to_string()", "a number"},
    {"src/parser/decode.cpp", "describe_float(v.floating)", "a number"},
    {"src/parser/decode.cpp", "v.boolean ? \"true\" : \"false\"", "a constant"},
    {"src/parser/decode.cpp", "field.key", "a field name the program declares"},
    {"src/parser/decode.cpp", "fields[i].key", "a field name the program declares"},
    {"src/platform/toml/parser.cpp", "static_cast<char>(c)", "a printable ASCII character"},
    {"src/platform/toml/parser.cpp", "name", "join_keys' result, already shown"},
    {"src/platform/toml/render_error.cpp", "joined", "key parts each shown with display_text"},
    {"src/driver/file_writer.cpp", "std::string(hashes, '#')", "a raw string's delimiter in generated code"},
};

struct Found {
    std::string where, argument;
};

// The end of the string or character literal that starts at `pos`.
std::size_t skip_literal(std::string_view src, std::size_t pos) {
    const char quote = src[pos];
    std::size_t i = pos + 1;
    while (i < src.size() && src[i] != quote) i += src[i] == '\\' ? 2 : 1;
    return i + 1;
}

// The arguments of the call whose '(' is at `open`, as written, and the
// offset after its ')'.
std::pair<std::vector<std::string>, std::size_t> call_arguments(std::string_view src, std::size_t open) {
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    std::size_t i = open + 1;
    for (; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '"' || (c == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(src[i - 1]))))) {
            const std::size_t end = skip_literal(src, i);
            current.append(src.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    args.push_back(current);
    for (auto& a : args) {
        const auto first = a.find_first_not_of(" \t\n");
        const auto last = a.find_last_not_of(" \t\n");
        a = first == std::string::npos ? "" : a.substr(first, last - first + 1);
        // Whitespace runs (a call broken over lines) read as one space.
        std::string squeezed;
        for (char c : a)
            if (!(std::isspace(static_cast<unsigned char>(c)) && !squeezed.empty() && squeezed.back() == ' '))
                squeezed += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
        a = squeezed;
    }
    return {args, i + 1};
}

// The text of the adjacent string literals an argument is made of; nothing
// when it is anything else.
std::optional<std::string> literal_text(std::string_view arg) {
    std::string out;
    std::size_t i = 0;
    bool any = false;
    while (i < arg.size()) {
        if (arg[i] == ' ') {
            ++i;
            continue;
        }
        if (arg[i] != '"') return std::nullopt;
        const std::size_t end = skip_literal(arg, i);
        for (std::size_t k = i + 1; k + 1 < end; ++k) {
            if (arg[k] == '\\' && k + 2 < end) ++k;
            out += arg[k];
        }
        any = true;
        i = end;
    }
    if (!any) return std::nullopt;
    return out;
}

bool shows(std::string_view argument) {
    for (std::string_view helper : kShowingHelpers) {
        const std::size_t at = argument.find(helper);
        // The helper is the outermost call (after a namespace or an object).
        if (at != std::string_view::npos && argument.substr(0, at).find('(') == std::string_view::npos) return true;
    }
    return argument.ends_with(".display()");
}

// The source with its comments blanked out (line breaks kept), so that
// prose in them is not read as code.
std::string without_comments(std::string_view src) {
    std::string out(src);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '"' || (out[i] == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(out[i - 1]))))) {
            i = skip_literal(out, i) - 1;
        } else if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            const std::size_t end = std::min(out.find("*/", i + 2), out.size() - 2) + 2;
            for (; i < end; ++i)
                if (out[i] != '\n') out[i] = ' ';
            --i;
        }
    }
    return out;
}

// Every quoted value of every format call and concatenation in one file.
void scan(const std::string& file, std::string_view src, std::vector<Found>& found, int& quoted_values) {
    const auto line_of = [&](std::size_t pos) {
        return file + ":" + std::to_string(1 + std::count(src.begin(), src.begin() + static_cast<long>(pos), '\n'));
    };
    for (std::string_view call : {"format(", "print("}) {
        for (std::size_t at = src.find(call); at != std::string_view::npos; at = src.find(call, at + 1)) {
            if (at > 0 && (std::isalnum(static_cast<unsigned char>(src[at - 1])) || src[at - 1] == '_')) continue;
            auto [args, after] = call_arguments(src, at + call.size() - 1);
            std::size_t fmt_index = 0;
            while (fmt_index < args.size() && !literal_text(args[fmt_index])) ++fmt_index;
            if (fmt_index == args.size()) continue;
            const std::string text = *literal_text(args[fmt_index]);
            std::size_t next = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
                    ++i;
                    continue;
                }
                if (text[i] != '{') continue;
                const std::size_t close = text.find('}', i);
                if (close == std::string::npos) break;
                const std::string spec = text.substr(i + 1, close - i - 1);
                std::size_t index = next++;
                if (!spec.empty() && std::isdigit(static_cast<unsigned char>(spec[0]))) index = std::stoul(spec);
                const bool quoted = i > 0 && (text[i - 1] == '`' || text[i - 1] == '"' || text[i - 1] == '\'');
                i = close;
                if (!quoted) continue;
                ++quoted_values;
                const std::size_t arg = fmt_index + 1 + index;
                if (arg >= args.size() || !shows(args[arg]))
                    found.push_back({line_of(at), arg < args.size() ? args[arg] : "?"});
            }
        }
    }
    // "`" + value, "\"" + value: a literal that ends in an opening quote.
    for (std::size_t at = src.find('"'); at != std::string_view::npos;) {
        const std::size_t end = skip_literal(src, at);
        if (end >= src.size()) break;
        const std::string_view lit = src.substr(at, end - at);
        const bool opens = lit.ends_with("`\"") || lit.ends_with("\\\"\"") || lit.ends_with("'\"");
        std::size_t k = end;
        while (k < src.size() && src[k] == ' ') ++k;
        if (opens && k < src.size() && src[k] == '+' && (k + 1 >= src.size() || src[k + 1] != '+')) {
            std::size_t start = k + 1;
            while (start < src.size() && std::isspace(static_cast<unsigned char>(src[start]))) ++start;
            // The operand up to the next top-level '+', ';', ',' or ')'.
            std::size_t stop = start;
            int depth = 0;
            for (; stop < src.size(); ++stop) {
                const char c = src[stop];
                if (c == '"' || c == '\'') {
                    stop = skip_literal(src, stop) - 1;
                    continue;
                }
                if (c == '(' || c == '[' || c == '{') ++depth;
                if ((c == ')' || c == ']' || c == '}') && depth-- == 0) break;
                if (depth == 0 && (c == '+' || c == ';' || c == ',')) break;
            }
            std::string operand(src.substr(start, stop - start));
            while (!operand.empty() && std::isspace(static_cast<unsigned char>(operand.back()))) operand.pop_back();
            ++quoted_values;
            if (!shows(operand)) found.push_back({line_of(at), operand});
        }
        at = src.find('"', end);
    }
}

}  // namespace source_scan

TEST(HostileText, EveryQuotedValueInAMessageIsShownByTheDisplayRule) {
    namespace scan = source_scan;
    const stdfs::path root = QUILLMARC_SOURCE_DIR;
    std::vector<scan::Found> found;
    int quoted_values = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(root / "src")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
        const std::string file = entry.path().lexically_relative(root).generic_string();
        // The generators write code, not messages: their failures are the
        // error kinds, which src/error shows. The helper is the rule itself.
        if (file.starts_with("src/generators/") || file.starts_with("src/platform/text/")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string src{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        scan::scan(file, scan::without_comments(src), found, quoted_values);
    }
    // The scan sees the messages at all: there are well over a hundred.
    EXPECT_GT(quoted_values, 100);
    std::vector<bool> used(scan::kNotOutsideText.size(), false);
    for (const auto& f : found) {
        bool excepted = false;
        for (std::size_t i = 0; i < scan::kNotOutsideText.size(); ++i) {
            if (f.where.starts_with(std::string(scan::kNotOutsideText[i].file) + ":") &&
                f.argument == scan::kNotOutsideText[i].argument) {
                excepted = true;
                used[i] = true;
            }
        }
        if (!excepted) ADD_FAILURE() << f.where << ": `" << f.argument << "` is quoted without display_text";
    }
    // An exception that no longer matches anything is stale: remove it.
    for (std::size_t i = 0; i < used.size(); ++i)
        EXPECT_TRUE(used[i]) << scan::kNotOutsideText[i].file << ": " << scan::kNotOutsideText[i].argument;
}

}  // namespace
}  // namespace quill
