// Replays every input that once crashed, hung or tripped a sanitizer in a
// fuzz target, through the same entry point the target calls. Each file under
// tests/fuzz_regressions/<target>/ must now end in a result or an error value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../fuzz/entry_points.hpp"

namespace {

namespace stdfs = std::filesystem;

const stdfs::path kRegressions = stdfs::path(QUILLMARC_SOURCE_DIR) / "tests" / "fuzz_regressions";

std::string read_all(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const quill::fuzz::Target* find_target(std::string_view name) {
    for (const auto& t : quill::fuzz::kTargets)
        if (t.name == name) return &t;
    return nullptr;
}

TEST(FuzzRegressions, EveryDirectoryNamesATarget) {
    if (!stdfs::exists(kRegressions)) GTEST_SKIP() << "no regression inputs yet";
    for (const auto& dir : stdfs::directory_iterator(kRegressions))
        EXPECT_NE(find_target(dir.path().filename().string()), nullptr) << dir.path();
}

TEST(FuzzRegressions, EveryInputEndsInAResultOrAnError) {
    if (!stdfs::exists(kRegressions)) GTEST_SKIP() << "no regression inputs yet";
    int replayed = 0;
    for (const auto& dir : stdfs::directory_iterator(kRegressions)) {
        const auto* target = find_target(dir.path().filename().string());
        if (target == nullptr) continue;
        for (const auto& file : stdfs::directory_iterator(dir.path())) {
            SCOPED_TRACE(file.path().string());
            std::string input = read_all(file.path());
            auto outcome = target->run(input);
            EXPECT_NE(outcome, quill::fuzz::Outcome::Skipped) << "a regression input the target never runs";
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
