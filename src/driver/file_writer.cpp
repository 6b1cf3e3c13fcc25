#include "driver/file_writer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle/file_io.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/process/process.hpp"
#include "platform/unicode/utf8.hpp"

namespace quill {

namespace {

bool names_directory(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and every missing ancestor. An existing directory is fine;
// anything else standing in the way is reported with the system's reason.
std::expected<void, IoError> create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int e = errno;
    if (e != ENOENT) {
        if (names_directory(dir)) return {};
        return std::unexpected(IoError::from_errno(e));
    }
    std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::unexpected(IoError::from_errno(e));
    if (auto made = create_dir_all(parent); !made) return made;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    e = errno;
    if (names_directory(dir)) return {};
    return std::unexpected(IoError::from_errno(e));
}

// Through a new file beside `p` that then takes its name: a run killed
// midway leaves the old file or the new one, never a half-written one, and
// whatever stood at `p` (even a FIFO) is replaced rather than written into.
// A regenerated file keeps the permission bits that its owner gave it.
std::expected<void, IoError> write_whole_file(const std::filesystem::path& p, std::string_view text) {
    return write_file_atomically(
        p, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0666, ReplacedMode::Keep,
        ExistingFile::Replace, Durability::Unsynced);
}

// Whether the file at `p` holds exactly `text`, read in slices so that a
// large file is never held twice. A file that cannot be read is different.
bool file_holds(const std::filesystem::path& p, std::string_view text) {
    // Non-blocking, so that a FIFO planted where a file belongs is seen as
    // different rather than waited on; regular files ignore the flag.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == text.size();
    std::string slice(same ? std::min<std::size_t>(text.size(), std::size_t{1} << 20) : 0, '\0');
    std::size_t done = 0;
    while (same && done < text.size()) {
        const std::size_t want = std::min(slice.size(), text.size() - done);
        ssize_t n = ::read(fd, slice.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = false;
            break;
        }
        same = text.compare(done, static_cast<std::size_t>(n), slice.data(), static_cast<std::size_t>(n)) == 0;
        done += static_cast<std::size_t>(n);
    }
    // The file must end where the text does (it may have grown meanwhile).
    char extra = 0;
    if (same && ::read(fd, &extra, 1) != 0) same = false;
    ::close(fd);
    return same;
}

// Compared byte for byte with the last component's extension: "RS" or
// "x.rs.txt" are not Rust sources, and neither is a bare ".rs".
bool is_rust_source(const std::filesystem::path& p) { return p.extension().native() == ".rs"; }

}  // namespace

namespace {

std::optional<std::string> format_rust_whole(std::string_view source) {
    static const std::string program = "rustfmt";
    static const std::string args[] = {"--edition", "2024"};
    // The formatted text is about as long as the source, a little longer
    // where long lines are broken.
    auto ran = process::run_filter(program, args, source, source.size() + source.size() / 8 + 4096);
    if (!ran || !ran->succeeded()) return std::nullopt;
    if (!unicode::is_valid_utf8(ran->output)) return std::nullopt;
    // A formatter that exits cleanly but prints nothing for a non-empty file
    // has not formatted it; writing its empty output would wipe the file.
    if (ran->output.empty() && !source.empty()) return std::nullopt;
    return std::move(ran->output);
}

bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::vector<std::size_t> rust_item_boundaries(std::string_view source) {
    std::vector<std::size_t> starts;
    int depth = 0;
    bool blank_line_before = false;
    std::size_t i = 0;
    const std::size_t n = source.size();
    // Whether the line starting at `at` opens a top-level item or a comment
    // above one. `use` lines stay with their neighbours, since the formatter
    // sorts a run of them as one group; `}` closes an item, and an inner
    // attribute or inner doc belongs to the file's start.
    const auto starts_item = [&](std::size_t at) {
        if (at >= n) return false;
        const char c = source[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '}' || c == ')' || c == ']') return false;
        const std::string_view rest = source.substr(at);
        return !rest.starts_with("use ") && !rest.starts_with("pub use ") && !rest.starts_with("#!") &&
               !rest.starts_with("//!") && !rest.starts_with("/*!");
    };
    bool line_start = true;
    bool line_blank = true;
    while (i < n) {
        if (line_start) {
            if (depth == 0 && blank_line_before && i > 0 && starts_item(i)) starts.push_back(i);
            line_start = false;
            line_blank = true;
        }
        const char c = source[i];
        if (c == '\n') {
            blank_line_before = line_blank;
            line_start = true;
            ++i;
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\r') line_blank = false;
        if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            while (i < n && source[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            // Block comments nest in Rust.
            int nesting = 0;
            while (i < n) {
                if (source.compare(i, 2, "/*") == 0) {
                    ++nesting;
                    i += 2;
                } else if (source.compare(i, 2, "*/") == 0) {
                    i += 2;
                    if (--nesting == 0) break;
                } else {
                    ++i;
                }
            }
            continue;
        }
        if (c == 'r' && i + 1 < n && (source[i + 1] == '"' || source[i + 1] == '#') &&
            (i == 0 || !is_ident_char(source[i - 1]) ||
             (source[i - 1] == 'b' && (i == 1 || !is_ident_char(source[i - 2]))))) {
            // A raw string: r"...", r#"..."#, and so on.
            std::size_t j = i + 1;
            std::size_t hashes = 0;
            while (j < n && source[j] == '#') ++hashes, ++j;
            if (j < n && source[j] == '"') {
                const std::string close = "\"" + std::string(hashes, '#');
                const std::size_t end = source.find(close, j + 1);
                if (end == std::string_view::npos) return {};
                i = end + close.size();
                continue;
            }
        }
        if (c == '"') {
            ++i;
            while (i < n && source[i] != '"') i += source[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (c == '\'') {
            // A character literal ('x', '\n', '\u{..}'); otherwise a lifetime.
            if (i + 2 < n && source[i + 1] == '\\') {
                const std::size_t end = source.find('\'', i + 3);
                if (end == std::string_view::npos) return {};
                i = end + 1;
                continue;
            }
            if (i + 2 < n && source[i + 2] == '\'') {
                i += 3;
                continue;
            }
            ++i;
            continue;
        }
        if (c == '{' || c == '(' || c == '[') ++depth;
        if (c == '}' || c == ')' || c == ']') --depth;
        // Unbalanced text has no safe split points.
        if (depth < 0) return {};
        ++i;
    }
    if (depth != 0) return {};
    return starts;
}

std::optional<std::string> format_rust_source_in_pieces(std::string_view source, std::size_t piece_bytes) {
    const std::vector<std::size_t> boundaries = rust_item_boundaries(source);
    // Cut at the first boundary at or past each multiple of the piece size.
    std::vector<std::size_t> cuts;
    std::size_t piece_start = 0;
    for (const std::size_t b : boundaries) {
        if (b - piece_start >= piece_bytes) {
            cuts.push_back(b);
            piece_start = b;
        }
    }
    if (cuts.empty()) return format_rust_whole(source);
    cuts.push_back(source.size());
    std::string joined;
    joined.reserve(source.size() + source.size() / 4);
    std::size_t start = 0;
    for (const std::size_t end : cuts) {
        const std::optional<std::string> piece = format_rust_whole(source.substr(start, end - start));
        // A piece the formatter refuses leaves the decision to the whole file.
        if (!piece || piece->empty()) return format_rust_whole(source);
        // Items were cut apart at a blank line, which the formatter keeps as
        // exactly one between items.
        if (!joined.empty()) joined.push_back('\n');
        joined += *piece;
        start = end;
    }
    return joined;
}

std::optional<std::string> format_rust_source(std::string_view source) {
    // The formatter's time and memory grow faster than its input, so a large
    // file goes through it in pieces of whole top-level items, one after the
    // other; the joined pieces read as the whole file formatted at once.
    if (source.size() > kRustPieceBytes) return format_rust_source_in_pieces(source, kRustPieceBytes);
    return format_rust_whole(source);
}

std::expected<WriteCounts, CodegenError> write_generated_files(const std::vector<GeneratedFile>& files,
                                                               const std::filesystem::path& out) {
    WriteCounts counts;
    for (const GeneratedFile& file : files) {
        std::filesystem::path full = out / std::filesystem::path(file.path);

        std::optional<std::string> formatted;
        if (is_rust_source(full)) formatted = format_rust_source(file.content);
        const std::string& text = formatted ? *formatted : file.content;

        // The text is valid UTF-8, so a file with the same bytes is one that
        // reads back as the same text.
        if (!file.always_write && file_holds(full, text)) {
            ++counts.unchanged;
            continue;
        }

        std::filesystem::path parent = full.parent_path();
        if (auto made = create_dir_all(parent); !made)
            return std::unexpected(CodegenError(err::WriteFailed{fs::display_path(parent), made.error()}));
        if (auto wrote = write_whole_file(full, text); !wrote)
            return std::unexpected(CodegenError(err::WriteFailed{fs::display_path(full), wrote.error()}));
        ++counts.written;
    }
    return counts;
}

}  // namespace quill
