/*
 * Checks three helper blocks the C++ generator writes into its headers, each produced by its own
 * writer into a string: the registry-revision loader, the call-arena functions and the guarded
 * failure logger. Each test matches the opening text exactly and then checks key lines and the
 * closing text.
 */
#include <gtest/gtest.h>

#include "cpp_fixture.hpp"
#include "generators/cpp/cpp_generator.hpp"

namespace quill {
namespace {

using namespace cpp_test;

TEST(CppRuntimeBlocks, RevisionBlock) {
    std::string out;
    write_cpp_load_revision(out);
    // rfind with a start of 0 tries only position 0, so this asserts the block begins with the doc
    // comment and the null check.
    EXPECT_EQ(out.rfind(
                  "/// Read the runtime's registry revision through `revision_ptr` with one\n"
                  "/// acquire atomic load. Returns 0 when the pointer is null (no runtime),\n"
                  "/// making the per-call staleness check a no-op.\n"
                  "inline uint64_t quillmar_load_revision(const uint64_t* revision_ptr) noexcept {\n"
                  "    if (revision_ptr == nullptr) { return 0; }\n",
                  0),
              0U);
    // The revision is read as a std::atomic with acquire ordering rather than as a plain uint64_t.
    EXPECT_TRUE(contains(out, "    return reinterpret_cast<const std::atomic<std::uint64_t>*>(revision_ptr)->load(std::memory_order_acquire);\n}\n\n"));
    EXPECT_TRUE(out.ends_with("}\n\n"));
}

TEST(CppRuntimeBlocks, ArenaBlockDefinitions) {
    std::string out;
    write_cpp_call_arena(out);
    // Overflow blocks are at least 4096 bytes, and they are allocated and freed through the host
    // with the same alignment, that of ArenaOverflowBlock.
    for (const char* line : {
             "static constexpr size_t CALL_ARENA_BUF_LEN = 512;\n\n",
             "static constexpr size_t QUILLMAR_OVERFLOW_BLOCK_MIN = 4096;\n"
             "static constexpr size_t QUILLMAR_OVERFLOW_BLOCK_ALIGN = alignof(ArenaOverflowBlock);\n\n",
             "inline uint8_t* quillmar_arena_bump(uint8_t* from, uint8_t* end, size_t size, size_t align) noexcept {\n",
             "inline uint8_t* quillmar_arena_serve_from_block(ArenaOverflowBlock* block, size_t size, size_t align) noexcept {\n",
             "inline uint8_t* quillmar_arena_alloc(CallArena* arena, size_t size, size_t align) noexcept {\n",
             "inline void quillmar_arena_reset(CallArena* arena) noexcept {\n",
             "inline void quillmar_arena_free_all(CallArena* arena) noexcept {\n",
             "arena->host->free(arena->host, reinterpret_cast<uint8_t*>(block), capacity, QUILLMAR_OVERFLOW_BLOCK_ALIGN);\n",
             "arena->host->alloc(arena->host, capacity, QUILLMAR_OVERFLOW_BLOCK_ALIGN)",
             "inline CallArena quillmar_arena_new(uint8_t* buf, size_t len, const HostApi* host) noexcept {\n",
         }) {
        // Streaming the line into the failure shows which expected line is missing.
        EXPECT_TRUE(contains(out, line)) << line;
    }
    // The definitions come in a fixed order, each closed by "}\n\n".
    EXPECT_LT(out.find("quillmar_arena_bump("), out.find("quillmar_arena_serve_from_block("));
    EXPECT_LT(out.find("inline uint8_t* quillmar_arena_alloc("), out.find("inline void quillmar_arena_reset("));
    EXPECT_LT(out.find("inline void quillmar_arena_free_all("), out.find("inline CallArena quillmar_arena_new("));
    // The block ends with the last function's closing "}\n\n", so a following block starts
    // cleanly.
    EXPECT_TRUE(out.ends_with("}\n\n"));
}

TEST(CppRuntimeBlocks, LoggerBlockIsGuardedAndNamespaced) {
    std::string out;
    write_cpp_log_call_failure(out);
    EXPECT_EQ(out.rfind("#ifndef QUILLMAR_GENERATED_LOG_CALL_FAILURE\n"
                        "#define QUILLMAR_GENERATED_LOG_CALL_FAILURE\n"
                        "namespace detail {\n\n"
                        "/// Log a failed cross-boundary call through the host logging funnel\n"
                        "/// (level 1 = Error) before the caller returns its default value.\n"
                        "inline void log_call_failure(const HostApi* host, const char* scope, const char* what, uint32_t code) noexcept {\n",
                        0),
              0U);
    // The message is formatted into a 96-byte stack buffer; snprintf keeps at most 95 characters
    // and the terminator.
    EXPECT_TRUE(contains(out, "    char message[96];\n"));
    EXPECT_TRUE(contains(out, "    const int written = std::snprintf(message, sizeof(message), \"%s failed: code=%u\", what, code);\n"));
    EXPECT_TRUE(contains(out, "    host->log(host, 1U,\n"));
    // The guard makes a second inclusion of the logger in one translation unit a no-op, and detail
    // keeps the helper out of the plugin's own names.
    EXPECT_TRUE(out.ends_with("}  // namespace detail\n#endif  // QUILLMAR_GENERATED_LOG_CALL_FAILURE\n\n"));
}

}  // namespace
}  // namespace quill
