#include "bundle/bundle_digest.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/path_text.hpp"
#include "platform/unicode/utf8.hpp"

namespace quill {

namespace {

enum class EntryType { Link, Directory, Regular, Other };

// The entry's own type as the listing reports it, asking the file system
// (without following links) only when the listing does not say.
std::expected<EntryType, int> entry_type(const dirent& entry, const std::filesystem::path& path) {
    switch (entry.d_type) {
        case DT_LNK: return EntryType::Link;
        case DT_DIR: return EntryType::Directory;
        case DT_REG: return EntryType::Regular;
        case DT_UNKNOWN: break;
        default: return EntryType::Other;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return EntryType::Link;
    if (S_ISDIR(st.st_mode)) return EntryType::Directory;
    if (S_ISREG(st.st_mode)) return EntryType::Regular;
    return EntryType::Other;
}

// The components of `path` after those of `root`, compared whole; nothing
// when `path` does not begin with `root`. A trailing separator on the root
// ("bundle/") adds no component.
std::optional<std::vector<std::filesystem::path>> components_below(const std::filesystem::path& path,
                                                                   const std::filesystem::path& root) {
    std::vector<std::filesystem::path> root_parts;
    for (const auto& part : root)
        if (!part.empty()) root_parts.push_back(part);
    std::vector<std::filesystem::path> rest;
    std::size_t i = 0;
    for (const auto& part : path) {
        if (part.empty()) continue;
        if (i < root_parts.size()) {
            if (part != root_parts[i]) return std::nullopt;
            ++i;
        } else {
            rest.push_back(part);
        }
    }
    if (i < root_parts.size()) return std::nullopt;
    return rest;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::expected<std::string, SignError> relative_path_string(const std::filesystem::path& component,
                                                           std::string_view bundle,
                                                           const std::filesystem::path& full_path) {
    const std::string& bytes = component.native();
    if (!unicode::is_valid_utf8(bytes))
        return std::unexpected(serr::NonUtf8Path{std::string(bundle), fs::display_path(full_path)});
    return bytes;
}

namespace {

struct ListedEntry {
    std::filesystem::path path;
    EntryType type;
};

// The entries of one directory, in listing order. The listing is read whole
// and closed again, so that a deep tree holds one open directory at a time.
std::expected<std::vector<ListedEntry>, SignError> list_directory(const std::filesystem::path& dir) {
    auto io_error = [&](int err) { return serr::Io{IoError::from_errno(err), fs::display_path(dir)}; };
    std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
    if (!listing) return std::unexpected(io_error(errno));
    std::vector<ListedEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(io_error(errno));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::filesystem::path path = dir / std::filesystem::path(std::string(name));
        auto type = entry_type(*entry, path);
        if (!type) return std::unexpected(serr::Io{IoError::from_errno(type.error()), fs::display_path(path)});
        entries.push_back(ListedEntry{std::move(path), *type});
    }
    return entries;
}

}  // namespace

std::expected<std::vector<SignableFile>, SignError> collect_signable_files(const std::filesystem::path& dir,
                                                                           const std::filesystem::path& root,
                                                                           std::string_view bundle) {
    // Depth first, with the pending entries of each open level on a stack of
    // our own rather than the call stack: a tree thousands of levels deep is
    // walked (or refused by the file system) like any other.
    struct Level {
        std::vector<ListedEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    auto top = list_directory(dir);
    if (!top) return std::unexpected(std::move(top.error()));
    stack.push_back(Level{std::move(*top)});

    std::vector<SignableFile> files;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        ListedEntry& entry = level.entries[level.next++];
        const std::filesystem::path& path = entry.path;
        switch (entry.type) {
            case EntryType::Link:
                return std::unexpected(serr::SymlinkNotAllowed{std::string(bundle), fs::display_path(path)});
            case EntryType::Other:
                return std::unexpected(serr::IrregularFile{std::string(bundle), fs::display_path(path)});
            case EntryType::Directory: {
                auto below = list_directory(path);
                if (!below) return std::unexpected(std::move(below.error()));
                stack.push_back(Level{std::move(*below)});  // `level` and `entry` are not used after this
                break;
            }
            case EntryType::Regular: {
                auto parts = components_below(path, root);
                if (!parts) return std::unexpected(serr::OutsideRoot{std::string(bundle), fs::display_path(path)});
                std::string relative;
                for (const auto& part : *parts) {
                    auto text = relative_path_string(part, bundle, path);
                    if (!text) return std::unexpected(std::move(text.error()));
                    if (!relative.empty()) relative += '/';
                    relative += *text;
                }
                // Only the signature at the root is left out; a bundle.sig
                // deeper down is an ordinary file of the bundle.
                if (relative == "bundle.sig") break;
                files.push_back(SignableFile{std::move(relative), std::move(entry.path)});
                break;
            }
        }
    }
    return files;
}

std::expected<Sha256Digest, SignError> bundle_digest(const std::filesystem::path& dir) {
    std::string bundle = fs::display_path(dir);
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(serr::NotADirectory{bundle});

    auto files = collect_signable_files(dir, dir, bundle);
    if (!files) return std::unexpected(std::move(files.error()));
    if (files->empty()) return std::unexpected(serr::NoSignableFiles{bundle});
    // std::string compares as unsigned bytes, so "a.b" < "a/b" < "ab".
    std::stable_sort(files->begin(), files->end(),
                     [](const SignableFile& a, const SignableFile& b) { return a.relative_path < b.relative_path; });

    Sha256 sha;
    auto library_error = [&](IoError e) { return serr::Io{std::move(e), bundle}; };
    if (!sha.ready()) return std::unexpected(library_error(IoError{"SHA-256 is unavailable in the crypto library", std::nullopt}));

    // Every content hash first, then the one hash over the listing, so that
    // one hashing context serves the whole run.
    std::vector<Sha256Digest> content;
    content.reserve(files->size());
    for (const auto& file : *files) {
        auto h = sha.hash_file(file.path);
        if (!h) return std::unexpected(serr::Io{std::move(h.error()), fs::display_path(file.path)});
        content.push_back(*h);
    }

    auto bytes = [](std::string_view s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    std::array<std::uint8_t, 9> header{kDigestFormatVersion};
    std::uint64_t count = files->size();
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    const std::uint8_t zero = 0;
    bool ok = sha.begin() && sha.update(bytes(std::string_view(kDigestDomainTag, sizeof kDigestDomainTag))) &&
              sha.update(header);
    for (std::size_t i = 0; ok && i < files->size(); ++i)
        ok = sha.update(bytes((*files)[i].relative_path)) && sha.update(std::span(&zero, 1)) && sha.update(content[i]);
    if (!ok) return std::unexpected(library_error(IoError{"SHA-256 computation failed in the crypto library", std::nullopt}));
    auto digest = sha.finish();
    if (!digest) return std::unexpected(library_error(std::move(digest.error())));
    return *digest;
}

}  // namespace quill
