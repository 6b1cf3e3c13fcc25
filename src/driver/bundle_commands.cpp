/*
 * Runs the validate-bundle-dir, keygen, sign and verify commands. Each one checks its inputs in
 * order and returns at the first failure, before printing anything. Result lines go through
 * print_line only once every step has succeeded. keygen and sign turn a SignError into a
 * ValidationFailed CodegenError through the two helpers here, while run_verify returns the
 * formatted message itself.
 */
#include "driver/bundle_commands.hpp"

#include <cstdio>
#include <sys/stat.h>
#include <system_error>

#include <fmt/format.h>

#include "bundle/bundle_dir.hpp"
#include "bundle/keys.hpp"
#include "bundle/sign_error.hpp"
#include "bundle/signature.hpp"
#include "platform/fs/path_text.hpp"
#include "platform/text/display_text.hpp"

namespace quill {

// Every SignError maps to the same ValidationFailed kind, so only the message text tells the
// causes apart.
CodegenError codegen_error_from_sign_error(SignError error) {
    std::string message = format_sign_error(error);
    return validation_failed(std::move(message));
}

std::expected<void, CodegenError> map_sign_result(std::expected<void, SignError> result) {
    if (result) return {};
    return std::unexpected(codegen_error_from_sign_error(std::move(result.error())));
}

namespace {

// Result lines pass through display_message before standard output, just as dispatch does for its
// error messages.
void print_line(const std::string& line) {
    std::fputs(display_message(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

std::expected<void, CodegenError> run_validate_bundle_dir(const std::filesystem::path& bundle_dir) {
    // A validation failure is returned as it is, and nothing is printed.
    if (auto valid = validate_bundle_dir(bundle_dir); !valid) return valid;
    print_line(fmt::format("OK: {}", fs::display_path_whole(bundle_dir)));
    return {};
}

std::expected<void, CodegenError> run_keygen(const std::filesystem::path& out) {
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    // create_directories reports no error for an existing non-directory on
    // some paths; a key cannot go there either way.
    if (!ec && !std::filesystem::is_directory(out, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        return std::unexpected(CodegenError(err::WriteFailed{fs::display_path(out), IoError::from_errno(ec.value())}));

    const std::filesystem::path signing_path = out / "signing.key";
    const std::filesystem::path verifying_path = out / "verifying.key";
    // An existing signing key may be the only copy of a secret that bundles
    // are already signed with; replacing it would lose that key for good.
    struct stat st{};
    // lstat does not follow symlinks, so any entry named signing.key stops keygen, even a dangling
    // link. verifying.key is not checked here.
    if (::lstat(signing_path.c_str(), &st) == 0)
        return std::unexpected(validation_failed(fmt::format(
            "signing key `{}` already exists; keygen does not overwrite a secret key (move it away or choose "
            "another --out directory)",
            fs::display_path(signing_path))));

    KeyPair pair = generate_keypair();
    // The paths are printed only after write_key_pair has succeeded.
    if (auto r = map_sign_result(write_key_pair(signing_path, verifying_path, pair)); !r) return r;
    print_line(fmt::format("signing key:   {}", fs::display_path_whole(signing_path)));
    print_line(fmt::format("verifying key: {}", fs::display_path_whole(verifying_path)));
    return {};
}

std::expected<void, CodegenError> run_sign(const std::filesystem::path& bundle_dir, const std::filesystem::path& key) {
    // The directory is validated before the key file is read, so a bad bundle fails even when the
    // key path is also bad.
    if (auto valid = validate_bundle_dir(bundle_dir); !valid) return valid;
    auto pair = read_signing_key(key);
    if (!pair) return std::unexpected(codegen_error_from_sign_error(std::move(pair.error())));
    if (auto r = map_sign_result(sign_bundle(bundle_dir, *pair)); !r) return r;
    print_line(fmt::format("signed: {}", fs::display_path_whole(bundle_dir / "bundle.sig")));
    return {};
}

std::expected<void, std::string> run_verify(const std::filesystem::path& bundle_dir,
                                            const std::optional<std::filesystem::path>& trusted_key) {
    std::optional<PublicKey> trusted;
    if (trusted_key) {
        auto key = read_verifying_key(*trusted_key);
        // An unreadable trusted key fails before the bundle is looked at.
        if (!key) return std::unexpected(format_sign_error(key.error()));
        trusted = *key;
    }
    auto verified = verify_bundle(bundle_dir, trusted);
    if (!verified) return std::unexpected(format_sign_error(verified.error()));
    std::string hex;
    // Each key byte becomes two lowercase hex digits, so byte 0x0a prints as "0a".
    for (auto byte : verified->public_key) hex += fmt::format("{:02x}", byte);
    print_line(fmt::format("PASS: {}", fs::display_path_whole(verified->dir)));
    print_line(fmt::format("verifying key: {}", hex));
    return {};
}

}  // namespace quill
