// Text from outside the program, as a hostile author would write it, through
// every kind of message the built program prints: no byte of it may start a
// line, move the cursor or retitle the terminal, and no line grows with it.
#include <cstdint>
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

}  // namespace
}  // namespace quill
