// Fixed C++ blocks that the caller headers paste in before their classes:
// the registry revision read, the per-caller call arena, and the failure
// logger of the guest-side callers.
#include <fmt/format.h>

#include <iterator>

#include "generators/cpp/cpp_generator.hpp"

namespace quill {

namespace {

// Bytes of a caller's primary arena region; the other generators use the
// same size for their call arenas.
constexpr int call_arena_buf_len = 512;

// The block is copied verbatim into the generated header, except that its line starting with
// "inline " gets the local prefix. A null pointer reads as revision 0, so a caller that cached 0
// from a null pointer never sees a change.
constexpr std::string_view load_revision_block = R"(/// Read the runtime's registry revision through `revision_ptr` with one
/// acquire atomic load. Returns 0 when the pointer is null (no runtime),
/// making the per-call staleness check a no-op.
inline uint64_t quillmar_load_revision(const uint64_t* revision_ptr) noexcept {
    if (revision_ptr == nullptr) { return 0; }
    // The pointer came from HostApi.revision_counter: it points at the runtime's
    // 64-bit atomic revision counter, which is layout-compatible with
    // std::atomic<std::uint64_t> and stays at one address for the runtime's lifetime.
    return reinterpret_cast<const std::atomic<std::uint64_t>*>(revision_ptr)->load(std::memory_order_acquire);
}

)";

// The head ends without a blank line, so its doc comment sits directly above the
// CALL_ARENA_BUF_LEN constant that write_cpp_call_arena writes next.
constexpr std::string_view call_arena_head = R"(/// Primary region of a caller's call arena. Variable-size results of calls
/// dispatched to a virtual machine (strings, buffers) are bump-allocated from
/// this buffer; larger outputs spill into host-allocated overflow blocks.
/// Overflow blocks are retained across resets and freed only at teardown.
)";

// Alignment rounds up with (addr + align - 1) & ~(align - 1): from 0x1003 with align 8, this gives
// 0x100A & ~7 = 0x1008. A new overflow block is sized header + align + size, so the request fits
// even if the header ends misaligned. It is never smaller than 4096 bytes, so a 100-byte request
// gets a 4096-byte block. Each block's used counts from the block's own start, so it begins and
// resets at the header size. Without a host, only the primary region is used.
constexpr std::string_view call_arena_body = R"(/// Smallest overflow block, header included, and the alignment of every block.
static constexpr size_t QUILLMAR_OVERFLOW_BLOCK_MIN = 4096;
static constexpr size_t QUILLMAR_OVERFLOW_BLOCK_ALIGN = alignof(ArenaOverflowBlock);

/// Bump-allocate `size` bytes aligned to `align` (a power of two) from
/// [from, end). Returns the aligned pointer, or null when the request does not
/// fit or the address arithmetic would overflow.
inline uint8_t* quillmar_arena_bump(uint8_t* from, uint8_t* end, size_t size, size_t align) noexcept {
    const uintptr_t from_addr = reinterpret_cast<uintptr_t>(from);
    const uintptr_t aligned = (from_addr + (align - 1)) & ~(static_cast<uintptr_t>(align) - 1);
    if (aligned < from_addr) { return nullptr; }
    const uintptr_t new_cur = aligned + size;
    if (new_cur < aligned) { return nullptr; }
    if (new_cur > reinterpret_cast<uintptr_t>(end)) { return nullptr; }
    return reinterpret_cast<uint8_t*>(aligned);
}

/// Serve a request from the free tail of one overflow block. Returns null
/// when it does not fit; on success the block's `used` covers the request.
inline uint8_t* quillmar_arena_serve_from_block(ArenaOverflowBlock* block, size_t size, size_t align) noexcept {
    uint8_t* const start = reinterpret_cast<uint8_t*>(block);
    uint8_t* const p = quillmar_arena_bump(start + block->used, start + block->capacity, size, align);
    if (p == nullptr) { return nullptr; }
    block->used = static_cast<size_t>(p - start) + size;
    return p;
}

/// Allocate from the arena: the primary region first, then any retained
/// overflow block with room, then a new host-allocated block put at the front
/// of the chain. Returns null for a zero size, an alignment that is not a
/// power of two, a missing host, or a failed host allocation.
inline uint8_t* quillmar_arena_alloc(CallArena* arena, size_t size, size_t align) noexcept {
    if (size == 0 || align == 0 || (align & (align - 1)) != 0) { return nullptr; }
    uint8_t* p = quillmar_arena_bump(arena->cur, arena->end, size, align);
    if (p != nullptr) {
        arena->cur = p + size;
        return p;
    }
    if (arena->host == nullptr) { return nullptr; }
    for (ArenaOverflowBlock* block = arena->first_overflow; block != nullptr; block = block->next) {
        uint8_t* q = quillmar_arena_serve_from_block(block, size, align);
        if (q != nullptr) { return q; }
    }
    const size_t header = sizeof(ArenaOverflowBlock);
    // A request so large that the block size would wrap around cannot be served.
    if (size > static_cast<size_t>(-1) - header - align) { return nullptr; }
    const size_t needed = header + align + size;
    const size_t capacity = needed > QUILLMAR_OVERFLOW_BLOCK_MIN ? needed : QUILLMAR_OVERFLOW_BLOCK_MIN;
    auto* raw = arena->host->alloc(arena->host, capacity, QUILLMAR_OVERFLOW_BLOCK_ALIGN);
    if (raw == nullptr) { return nullptr; }
    auto* block = reinterpret_cast<ArenaOverflowBlock*>(raw);
    block->next = arena->first_overflow;
    block->capacity = capacity;
    block->used = header;
    arena->first_overflow = block;
    return quillmar_arena_serve_from_block(block, size, align);
}

/// Make the whole arena free again: the primary region and every retained
/// overflow block. Blocks are kept, not freed; every pointer handed out
/// before the reset is invalid afterwards.
inline void quillmar_arena_reset(CallArena* arena) noexcept {
    arena->cur = arena->base;
    for (ArenaOverflowBlock* block = arena->first_overflow; block != nullptr; block = block->next) {
        block->used = sizeof(ArenaOverflowBlock);
    }
}

/// Teardown: return every overflow block to the host and empty the chain.
inline void quillmar_arena_free_all(CallArena* arena) noexcept {
    ArenaOverflowBlock* block = arena->first_overflow;
    while (block != nullptr) {
        ArenaOverflowBlock* const next = block->next;
        const size_t capacity = block->capacity;
        if (arena->host != nullptr) {
            arena->host->free(arena->host, reinterpret_cast<uint8_t*>(block), capacity, QUILLMAR_OVERFLOW_BLOCK_ALIGN);
        }
        block = next;
    }
    arena->first_overflow = nullptr;
}

/// An arena over the caller's own primary region `buf` of `len` bytes, with
/// `host` serving overflow blocks.
inline CallArena quillmar_arena_new(uint8_t* buf, size_t len, const HostApi* host) noexcept {
    CallArena arena{};
    arena.cur = buf;
    arena.end = buf + len;
    arena.base = buf;
    arena.host = host;
    arena.first_overflow = nullptr;
    return arena;
}

)";

// The include guard lets several generated headers paste this block into one translation unit
// while keeping a single definition. The message buffer holds 96 bytes; when snprintf would have
// written more, len is capped at 95 so the terminating NUL is never logged.
constexpr std::string_view log_call_failure_block = R"(#ifndef QUILLMAR_GENERATED_LOG_CALL_FAILURE
#define QUILLMAR_GENERATED_LOG_CALL_FAILURE
namespace detail {

/// Log a failed cross-boundary call through the host logging funnel
/// (level 1 = Error) before the caller returns its default value.
inline void log_call_failure(const HostApi* host, const char* scope, const char* what, uint32_t code) noexcept {
    if (host == nullptr) { return; }
    char message[96];
    const int written = std::snprintf(message, sizeof(message), "%s failed: code=%u", what, code);
    // snprintf reports the length it wanted; only what it stored is logged.
    size_t len = 0;
    if (written > 0) {
        len = written < static_cast<int>(sizeof(message)) ? static_cast<size_t>(written) : sizeof(message) - 1;
    }
    host->log(host, 1U,
              StringView{reinterpret_cast<const uint8_t*>(scope), std::strlen(scope)},
              StringView{reinterpret_cast<const uint8_t*>(message), len});
}

}  // namespace detail
#endif  // QUILLMAR_GENERATED_LOG_CALL_FAILURE

)";

// `block` with `local` in front of each function it defines (each line that
// starts with "inline ").
void append_block(std::string& out, std::string_view block, std::string_view local) {
    // Walks the block one line at a time, and each line keeps its trailing newline. A last line
    // without one is taken whole, so every pass shrinks block and the loop ends.
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        const std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
        // Only lines that begin with "inline " at column 0 get the prefix, so doc comments,
        // constants and guard lines pass through unchanged. With an empty local, the block is
        // copied as is.
        if (line.starts_with("inline ")) out += local;
        out += line;
        // remove_prefix drops exactly the line just emitted, so the next find starts at the
        // following line.
        block.remove_prefix(line.size());
    }
}

}  // namespace

// The caller headers write this ahead of their classes, whose methods call quillmar_load_revision.
void write_cpp_load_revision(std::string& out, std::string_view local) { append_block(out, load_revision_block, local); }

void write_cpp_call_arena(std::string& out, std::string_view local) {
    // The head is appended directly because it defines no inline function that would need the
    // prefix.
    out += call_arena_head;
    // The value comes from call_arena_buf_len, 512 bytes. Head, constant and body are written in
    // that order so the head's doc comment documents the constant.
    fmt::format_to(std::back_inserter(out), "static constexpr size_t CALL_ARENA_BUF_LEN = {};\n\n", call_arena_buf_len);
    append_block(out, call_arena_body, local);
}

void write_cpp_log_call_failure(std::string& out, std::string_view local) {
    // The log block holds one inline function, log_call_failure, which is the only line to receive
    // the local prefix.
    append_block(out, log_call_failure_block, local);
}

}  // namespace quill
