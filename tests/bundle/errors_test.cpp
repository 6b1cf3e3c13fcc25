/*
 * Pins the exact user-facing text of signing errors and loader errors, and shows how a signing
 * error turns into a codegen error. Each case builds one error alternative with short placeholder
 * fields and compares the formatted string, so any wording change shows up here.
 */
#include <gtest/gtest.h>

#include "bundle/loader_error.hpp"
#include "bundle/sign_error.hpp"
#include "driver/bundle_commands.hpp"

namespace quill {
namespace {

TEST(BundleErrors, SignErrorMessages) {
    // IoError::from_errno(ENOENT) renders as the system message followed by "(os error N)".
    const std::pair<SignError, std::string_view> cases[] = {
        {serr::SigMissing{"b"}, "bundle.sig is missing in bundle `b`"},
        {serr::SigUnsupportedVersion{2, "b"}, "bundle.sig has unsupported format version 2 in bundle `b`"},
        {serr::SigMalformed{103, 104, "b"}, "bundle.sig is malformed (expected 103 bytes, found 104) in bundle `b`"},
        {serr::KeyBadMagic{}, "key file has invalid magic bytes"},
        {serr::KeyUnsupportedType{0}, "key file has unsupported key type byte 0"},
        {serr::KeyMalformed{39, 40}, "key file is malformed (expected 39 bytes, found 40)"},
        {serr::Io{IoError::from_errno(ENOENT), "k"}, "I/O error on `k`: No such file or directory (os error 2)"},
        {serr::OutsideRoot{"b", "p"}, "file path `p` is outside bundle root in bundle `b`"},
        {serr::SymlinkNotAllowed{"b", "p"}, "symlinks are not allowed in a signable bundle `b`: p"},
        {serr::KeyNotTrusted{"b"},
         "bundle `b` is signed by a key that is not in the host's trusted-key allowlist (key pinning rejected it)"},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(format_sign_error(error), message);
}

TEST(BundleErrors, LoaderErrorMessages) {
    // Both ids are printed as 0x-prefixed hex, e.g. 255 becomes 0xff.
    EXPECT_EQ(format_loader_error(lerr::BundleIdTampered{"demo", 255, 1}),
              "bundle \"demo\" tampered with bundle_id: expected=0xff, found=0x1");
    EXPECT_EQ(format_loader_error(lerr::LoaderNotRegistered{"b", "lua"}),
              "bundle \"b\" declares loader \"lua\" but no loader is registered for \"lua\".\n"
              "Add quillmar_lua as a dependency and register the loader at init.");
    // Versions print as major.minor.patch, e.g. Version{1, 2, 3} becomes "1.2.3".
    EXPECT_EQ(format_loader_error(lerr::VersionMismatch{"c", Version{1, 2, 3}, Version{2, 0, 0}}),
              "version mismatch for contract `c`: required=1.2.3, found=2.0.0");
    EXPECT_EQ(format_loader_error(lerr::PathEscape{"b", "../x.so"}),
              "bundle `b` artifact `../x.so` resolves outside the bundle directory (path traversal or symlink "
              "escape)");
    // Pins the position of MalformedTrustedKey among the LoaderErrorKind alternatives, so
    // reordering or inserting alternatives fails this test.
    EXPECT_EQ(LoaderErrorKind(lerr::MalformedTrustedKey{}).index(), 18u);
}

TEST(BundleErrors, SignErrorBecomesValidationFailed) {
    // The conversion keeps the signing message and adds only the "IR validation failed: " prefix.
    CodegenError e = codegen_error_from_sign_error(serr::KeyMalformed{39, 0});
    EXPECT_EQ(display_codegen_error(e), "IR validation failed: key file is malformed (expected 39 bytes, found 0)");
    // An empty success passes through map_sign_result unchanged; a failure is wrapped in the same
    // prefix.
    EXPECT_TRUE(map_sign_result({}).has_value());
    auto failed = map_sign_result(std::unexpected(SignError(serr::NoSignableFiles{"d"})));
    ASSERT_FALSE(failed);
    EXPECT_EQ(display_codegen_error(failed.error()), "IR validation failed: bundle `d` contains no signable files");
}

}  // namespace
}  // namespace quill
