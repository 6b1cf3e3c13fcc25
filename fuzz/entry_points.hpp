// The entry points that the fuzz targets and the regression test share: each
// takes one input as bytes, runs it through one reader the way the tool would
// meet it, and returns whether the reader produced a result or an error value.
// A crash, a sanitizer report or a broken invariant (checked with `require`)
// is the only way to fail.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "bundle/bundle_dir.hpp"
#include "bundle/ed25519.hpp"
#include "bundle/keys.hpp"
#include "bundle/loader_error.hpp"
#include "bundle/manifest_checks.hpp"
#include "bundle/manifest_reader.hpp"
#include "bundle/sign_error.hpp"
#include "bundle/signature.hpp"
#include "bundle/version_strings.hpp"
#include "driver/generate_pipeline.hpp"
#include "error/codegen_error.hpp"
#include "parser/api_schema.hpp"
#include "parser/bundle_schema.hpp"
#include "parser/readers.hpp"
#include "platform/text/display_text.hpp"
#include "platform/toml/toml.hpp"
#include "platform/unicode/utf8.hpp"

namespace quill::fuzz {

enum class Outcome { Result, Error, Skipped };

// An invariant of a reader that must hold for every input; a violation is a
// fault as real as a crash, so it ends the run where the fuzzer sees it.
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// The display rule, checked on every message a reader gives: text from the
// input reaches a message only escaped and bounded, so no line of it holds a
// control, line-separator or bidirectional-control character or invalid
// UTF-8, and none is longer than the bound of a printed line. Checked here
// on the message as formatted, before the printer's last-resort pass, so a
// change that formats input in raw fails on the first input that shows it.
inline void require_displayable(std::string_view message) {
    for (std::size_t line_start = 0; line_start <= message.size();) {
        std::size_t line_end = message.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = message.size();
        require(line_end - line_start <= kMaxShownLine, "message line longer than the display bound");
        for (std::size_t i = line_start; i < line_end;) {
            const auto c = static_cast<unsigned char>(message[i]);
            const std::size_t n =
                c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            require(n != 0 && i + n <= line_end, "message holds invalid UTF-8");
            std::uint32_t cp = n == 1 ? c : c & (0x7Fu >> n);
            for (std::size_t k = 1; k < n; ++k) {
                const auto b = static_cast<unsigned char>(message[i + k]);
                require((b & 0xC0) == 0x80, "message holds invalid UTF-8");
                cp = (cp << 6) | (b & 0x3F);
            }
            require(!(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)), "message holds a control character");
            require(cp != 0x2028 && cp != 0x2029, "message holds a line or paragraph separator");
            require(!(cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2066 && cp <= 0x2069)),
                    "message holds a bidirectional control");
            i += n;
        }
        line_start = line_end + 1;
    }
}

inline void require_message(const std::string& message) {
    require(!message.empty(), "empty error message");
    require_displayable(message);
}

// A private directory for the readers that take a path. Made once per
// process and removed when it ends normally.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmarc-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "cannot create a scratch directory");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` as the whole content of `name` inside the directory.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const {
        std::filesystem::path p = path_ / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        require(!out.fail(), "cannot write a scratch file");
        return p;
    }

private:
    std::filesystem::path path_;
};

inline const ScratchDir& scratch() {
    static const ScratchDir dir;
    return dir;
}

inline bool span_inside(const toml::Span& s, std::size_t size) { return s.start <= s.end && s.end <= size; }

// Every value of a parsed tree points at bytes of the text it came from, and
// tables keep their entries in key byte order (decoders rely on both).
inline void check_tree(const toml::Value& v, std::size_t size, int depth = 0) {
    require(span_inside(v.span, size), "value span outside the text");
    if (depth > 10000) return;  // the reader's own nesting limit applies first
    if (v.kind == toml::Kind::Array)
        for (const auto& e : v.array) check_tree(e, size, depth + 1);
    if (v.kind != toml::Kind::Table) return;
    for (std::size_t i = 0; i < v.table.size(); ++i) {
        if (i > 0) require(v.table[i - 1].key < v.table[i].key, "table entries not in strict key order");
        check_tree(*v.table[i].value, size, depth + 1);
    }
}

inline void check_error(const toml::Error& e, std::string_view text) {
    require(!e.message.empty(), "TOML failure without a message");
    if (e.span) require(span_inside(*e.span, text.size()), "failure span outside the text");
    std::string rendered = toml::render_error(e, text);
    require(!rendered.empty() && rendered.back() == '\n', "rendered failure does not end with a line feed");
    require_displayable(std::string_view(rendered).substr(0, rendered.size() - 1));
}

// The TOML reader, then the three record decoders over the same tree: every
// input of the tool goes through this pair.
inline Outcome toml_decode(std::string_view text) {
    auto doc = toml::parse(text);
    if (!doc) {
        check_error(doc.error(), text);
        return Outcome::Error;
    }
    require(doc->kind == toml::Kind::Table && doc->span.start == 0, "root is not a table at offset 0");
    check_tree(*doc, text.size());
    bool any = false;
    if (auto api = deserialize_api_schema(*doc)) any = true;
    else check_error(api.error(), text);
    if (auto bundle = deserialize_bundle_schema(*doc)) any = true;
    else check_error(bundle.error(), text);
    if (auto manifest = deserialize_manifest(*doc)) any = true;
    else check_error(manifest.error(), text);
    return any ? Outcome::Result : Outcome::Error;
}

inline Outcome api_reader(std::string_view text) {
    auto ir = parse_api(text, "api.toml");
    if (ir) {
        require(!ir->bundle, "an api.toml produced a bundle part");
        return Outcome::Result;
    }
    require_message(display_codegen_error(ir.error()));
    return Outcome::Error;
}

// The bundle text and the api.toml beside it travel in one input, split at
// this marker (seeds carry it; without it there is no api.toml).
inline constexpr std::string_view kApiMarker = "\n#%api.toml%\n";

// Runs the bundle reader over the input's bundle part, in memory: the
// api.toml part is the only file it can read, as "api.toml" beside the
// bundle; any other path it names does not exist.
inline std::expected<Ir, CodegenError> read_bundle(std::string_view input) {
    std::string_view bundle_text = input;
    std::optional<std::string_view> api_text;
    if (auto at = input.find(kApiMarker); at != std::string_view::npos) {
        bundle_text = input.substr(0, at);
        api_text = input.substr(at + kApiMarker.size());
    }
    const std::filesystem::path bundle_path = "bundle/bundle.toml";
    auto read_api = [&](const std::filesystem::path& p) -> std::expected<std::string, IoError> {
        if (api_text && p.lexically_normal() == "bundle/api.toml") {
            if (!unicode::is_valid_utf8(*api_text))
                return std::unexpected(IoError{"stream did not contain valid UTF-8", std::nullopt});
            return std::string(*api_text);
        }
        return std::unexpected(IoError::from_errno(ENOENT));
    };
    return parse_bundle_text(bundle_text, bundle_path, read_api);
}

inline Outcome bundle_reader(std::string_view input) {
    auto ir = read_bundle(input);
    if (ir) {
        require(ir->bundle.has_value(), "a bundle.toml produced no bundle part");
        return Outcome::Result;
    }
    require_message(display_codegen_error(ir.error()));
    return Outcome::Error;
}

// The manifest decoder and checks in memory, then the whole bundle-directory
// check over the same text written as a manifest.toml beside a few entry
// artifacts, so that the later checks (version, file, extension) run too.
inline Outcome manifest(std::string_view text) {
    Outcome outcome = Outcome::Error;
    if (auto doc = toml::parse(text)) {
        auto decoded = deserialize_manifest(*doc);
        if (decoded) {
            decoded->dir = "bundle";
            if (auto checked = validate_manifest(*decoded); !checked)
                require_message(format_loader_error(checked.error()));
            else
                outcome = Outcome::Result;
            (void)parse_manifest_version(decoded->version);
        } else {
            check_error(decoded.error(), text);
        }
    }
    const ScratchDir& dir = scratch();
    static const bool artifacts = [&] {
        for (auto name : {"init.lua", "lib.so", "lib.dll", "main.py", "main.js"}) dir.write(name, "x");
        return true;
    }();
    (void)artifacts;
    dir.write("manifest.toml", text);
    if (auto checked = validate_bundle_dir(dir.path()); !checked)
        require_message(display_codegen_error(checked.error()));
    return outcome;
}

// bundle.sig bytes: the format checks, then strict verification of the
// stored signature against a fixed digest with the stored key.
inline Outcome bundle_sig(std::string_view bytes) {
    auto sig = parse_bundle_sig(bytes, "bundle");
    if (!sig) {
        require_message(format_sign_error(sig.error()));
        return Outcome::Error;
    }
    require(bytes.size() == kBundleSigSize, "a bundle.sig of the wrong size parsed");
    require(ed25519::point_decodes(sig->public_key), "a bundle.sig with an undecodable key parsed");
    static const std::array<std::uint8_t, 32> digest{1, 2, 3, 4, 5, 6, 7, 8};
    auto verified = ed25519::verify_strict(sig->public_key, digest, sig->signature);
    if (!verified) {
        require(verified.error() == ed25519::kErrorScalar || verified.error() == ed25519::kErrorEquation,
                "verification failed with an unknown reason");
        return Outcome::Error;
    }
    return Outcome::Result;
}

// Key-file bytes, read back as a signing key and as a verifying key.
inline Outcome key_file(std::string_view bytes) {
    const bool well_formed = bytes.size() == kKeyFileSize && bytes.substr(0, kKeyMagic.size()) == kKeyMagic;
    auto pair = parse_signing_key(bytes);
    require(pair.has_value() == (well_formed && static_cast<std::uint8_t>(bytes[6]) == kKeyTypeSecretSeed),
            "signing key accepted or refused against its format");
    if (pair) {
        std::array<std::uint8_t, 32> seed{};
        std::memcpy(seed.data(), bytes.data() + 7, seed.size());
        require(keypair_from_seed(seed).public_key == pair->public_key, "key pair differs from its seed's");
    } else {
        require_message(format_sign_error(pair.error()));
    }
    auto verifying = parse_verifying_key(bytes);
    if (verifying) require(well_formed && static_cast<std::uint8_t>(bytes[6]) == kKeyTypePublicKey,
                           "verifying key accepted against its format");
    else require_message(format_sign_error(verifying.error()));
    return pair || verifying ? Outcome::Result : Outcome::Error;
}

// The generate pipeline without the writer: the reader that the driver
// would pick ("[bundle]" in the text: the bundle reader and the guest side;
// otherwise the API reader and the host side), then every generator. What
// they return must be safe to write under --out.
inline Outcome generate(std::string_view input) {
    const bool guest = input.substr(0, input.find(kApiMarker)).find("[bundle]") != std::string_view::npos;
    std::expected<Ir, CodegenError> ir = std::unexpected(validation_failed("unread"));
    if (guest) {
        ir = read_bundle(input);
    } else {
        ir = parse_api(input, "api.toml");
    }
    if (!ir) {
        require_message(display_codegen_error(ir.error()));
        return Outcome::Error;
    }
    bool any = false;
    for (auto language : {Language::Rust, Language::Cpp, Language::CSharp, Language::Python, Language::Lua,
                          Language::JsQuickJs}) {
        std::vector<GeneratedFile> files;
        auto generator = generator_for(language);
        auto done = guest ? generator->generate_guest(*ir, files) : generator->generate_host(*ir, files);
        if (!done) {
            require_message(display_codegen_error(done.error()));
            continue;
        }
        any = true;
        for (const auto& f : files) {
            std::filesystem::path p(f.path);
            require(!f.path.empty() && p.is_relative() && !p.has_root_name(), "generated path is not relative");
            for (const auto& part : p) require(part != "..", "generated path climbs out of --out");
        }
    }
    return any ? Outcome::Result : Outcome::Error;
}

struct Target {
    std::string_view name;
    Outcome (*run)(std::string_view);
};

inline constexpr std::array<Target, 7> kTargets{{
    {"toml", toml_decode},
    {"api", api_reader},
    {"bundle", bundle_reader},
    {"manifest", manifest},
    {"bundle_sig", bundle_sig},
    {"key_file", key_file},
    {"generate", generate},
}};

}  // namespace quill::fuzz
