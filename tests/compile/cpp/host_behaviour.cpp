// Runs the generated host-side helpers and caller classes against a fake host:
// the call arena, the revision check, native and VM dispatch, and teardown.
// Built from tests/fixtures/cpp/full/api.toml.
#include <array>
#include <cstring>
#include <utility>

#include "fake_host.hpp"
#include "host_callers.hpp"

using namespace quillmar_generated;

namespace {

void check_arena() {
    FakeHost fh;
    alignas(16) std::array<uint8_t, 64> buf{};
    CallArena a = quillmar_arena_new(buf.data(), buf.size(), &fh.api);
    CHECK(quillmar_arena_alloc(&a, 0, 8) == nullptr);
    CHECK(quillmar_arena_alloc(&a, 8, 0) == nullptr);
    CHECK(quillmar_arena_alloc(&a, 8, 3) == nullptr);
    CHECK(a.cur == buf.data());

    uint8_t* p = quillmar_arena_alloc(&a, 16, 8);
    CHECK(p == buf.data() && a.cur == buf.data() + 16 && fh.alloc_calls == 0);

    uint8_t* big = quillmar_arena_alloc(&a, 5000, 8);
    CHECK(big != nullptr && fh.alloc_calls == 1);
    CHECK(fh.blocks.begin()->second == sizeof(ArenaOverflowBlock) + 8 + 5000);

    uint8_t* small = quillmar_arena_alloc(&a, 100, 8);
    CHECK(small != nullptr && fh.alloc_calls == 2);
    CHECK(fh.blocks.count(reinterpret_cast<uint8_t*>(a.first_overflow)) == 1);
    CHECK(fh.blocks[reinterpret_cast<uint8_t*>(a.first_overflow)] == 4096);

    // A request that would wrap the block size around is refused outright.
    CHECK(quillmar_arena_alloc(&a, static_cast<size_t>(-1) - 4, 8) == nullptr && fh.alloc_calls == 2);

    quillmar_arena_reset(&a);
    CHECK(a.cur == buf.data());
    CHECK(quillmar_arena_alloc(&a, 4000, 8) != nullptr && fh.alloc_calls == 2);  // a retained block serves it
    CHECK(quillmar_arena_alloc(&a, 4900, 8) != nullptr && fh.alloc_calls == 2);

    quillmar_arena_free_all(&a);
    CHECK(fh.free_calls == 2 && fh.blocks.empty() && a.first_overflow == nullptr);

    CallArena no_host = quillmar_arena_new(buf.data(), buf.size(), nullptr);
    CHECK(quillmar_arena_alloc(&no_host, 100, 8) == nullptr);
    CHECK(quillmar_load_revision(nullptr) == 0);
}

void add_fn(GuestContractInstance, const void* args, void* out, AbiError* err) {
    struct Args { int32_t a; int32_t b; };
    const auto* in = static_cast<const Args*>(args);
    *static_cast<int32_t*>(out) = in->a + in->b;
    *err = AbiError{0, StringView{nullptr, 0}};
}

uint32_t code_of(auto&& call) {
    try {
        call();
    } catch (const quillmar::AbiException& e) {
        return e.code;
    }
    return 0;
}

void check_native_caller() {
    FakeHost fh;
    static void* const fns[] = {reinterpret_cast<void*>(add_fn)};
    GuestContractInterface iface{MATH_CALC_CONTRACT_ID, Version{1, 0, 0}, DispatchType::Native, nullptr, nullptr,
                                 DispatchMechanisms{.native = NativeDispatch{1, fns}}};
    fh.guest_iface = &iface;
    CHECK(!MathCalcContract::create(GuestContractHandle{1}, nullptr));
    {
        auto c = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
        CHECK(c && c->is_valid() && fh.creates == 1);
        CHECK(c->add(2, 3) == 5);
        CHECK(code_of([&] { c->add_all(1, 2, 3); }) == static_cast<uint32_t>(AbiErrorCode::FunctionNotAvailable));

        ++fh.revision;  // hot reload: the caller re-resolves and makes a fresh instance
        CHECK(c->add(1, 1) == 2 && fh.creates == 2 && fh.destroys == 0);

        fh.guest_iface = nullptr;  // unload
        ++fh.revision;
        CHECK(code_of([&] { c->add(1, 1); }) == static_cast<uint32_t>(AbiErrorCode::NotFound));
    }
    // The instance went with the unloaded interface: never destroyed.
    CHECK(fh.destroys == 0);

    fh.guest_iface = &iface;
    {
        auto c = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
        MathCalcContract moved = std::move(*c);
        CHECK(moved.add(4, 4) == 8);
    }
    CHECK(fh.destroys == 1);  // once, by the owner of the instance
}

void vm_call(VmLoaderData, GuestContractInstance, uint32_t function_id, const void*, void* out, CallArena* arena,
             AbiError* err) {
    *err = AbiError{0, StringView{nullptr, 0}};
    if (function_id == 2) {  // name() -> StringView, from the caller's arena
        uint8_t* p = quillmar_arena_alloc(arena, 5000, 1);
        CHECK(p != nullptr);
        std::memset(p, 'n', 5000);
        *static_cast<StringView*>(out) = StringView{p, 5000};
        return;
    }
    CHECK(arena == nullptr);  // fixed-size results get no arena
}

void check_vm_caller_arena() {
    FakeHost fh;
    GuestContractInterface iface{MATH_CALC_CONTRACT_ID, Version{1, 0, 0}, DispatchType::VirtualMachine, nullptr, nullptr,
                                 DispatchMechanisms{.vm = VmDispatch{vm_call, VmLoaderData{nullptr}}}};
    fh.guest_iface = &iface;
    {
        auto c = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
        StringView first = c->name();
        CHECK(first.len == 5000 && first.ptr[4999] == 'n');
        c->name();  // the arena was reset: the retained block is reused
        CHECK(fh.alloc_calls == 1);
        c->add(1, 2);
        auto other = MathCalcContract::create(GuestContractHandle{1}, &fh.api);
        other->name();
        CHECK(fh.alloc_calls == 2);
        *other = std::move(*c);  // frees other's blocks, takes c's
        CHECK(fh.free_calls == 1);
    }
    CHECK(fh.blocks.empty() && fh.free_calls == 2);
}

}  // namespace

int main() {
    check_arena();
    check_native_caller();
    check_vm_caller_arena();
    std::puts("host behaviour: ok");
    return 0;
}
