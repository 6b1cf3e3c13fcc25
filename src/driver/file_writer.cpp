#include "driver/file_writer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle/file_io.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/process/process.hpp"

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
std::expected<void, IoError> write_whole_file(const std::filesystem::path& p, std::string_view text) {
    return write_file_atomically(
        p, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0666, ExistingFile::Replace,
        Durability::Unsynced);
}

// Compared byte for byte with the last component's extension: "RS" or
// "x.rs.txt" are not Rust sources, and neither is a bare ".rs".
bool is_rust_source(const std::filesystem::path& p) { return p.extension().native() == ".rs"; }

}  // namespace

std::optional<std::string> format_rust_source(std::string_view source) {
    static const std::string program = "rustfmt";
    static const std::string args[] = {"--edition", "2024"};
    auto ran = process::run_filter(program, args, source);
    if (!ran || !ran->succeeded()) return std::nullopt;
    if (!fs::is_valid_utf8(ran->output)) return std::nullopt;
    // A formatter that exits cleanly but prints nothing for a non-empty file
    // has not formatted it; writing its empty output would wipe the file.
    if (ran->output.empty() && !source.empty()) return std::nullopt;
    return std::move(ran->output);
}

std::expected<WriteCounts, CodegenError> write_generated_files(const std::vector<GeneratedFile>& files,
                                                               const std::filesystem::path& out) {
    WriteCounts counts;
    for (const GeneratedFile& file : files) {
        std::filesystem::path full = out / std::filesystem::path(file.path);

        std::optional<std::string> formatted;
        if (is_rust_source(full)) formatted = format_rust_source(file.content);
        const std::string& text = formatted ? *formatted : file.content;

        if (!file.always_write) {
            auto existing = fs::read_text(full);
            if (existing && *existing == text) {
                ++counts.unchanged;
                continue;
            }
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
