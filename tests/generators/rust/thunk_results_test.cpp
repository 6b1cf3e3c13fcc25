// How a native host thunk hands its result over: string and byte results as
// the view types the guest caller reserves, other results as themselves.
#include <gtest/gtest.h>

#include "generators/rust/rust_common.hpp"

namespace quill {
namespace {

std::string store(const TypeRef& ret) {
    std::string out;
    write_rust_thunk_result_store(out, ret);
    return out;
}

TEST(RustThunkResults, StringResultCrossesAsAViewOverThreadLocalBytes) {
    EXPECT_EQ(store(TypeRef::special(SpecialType::StringView)),
              R"(            // The caller reads a view; keep the bytes in this thread's slot until the
            // next call of this function on this thread, the rule of every host side.
            thread_local! {
                static RESULT_BYTES: core::cell::RefCell<Vec<u8>> = const { core::cell::RefCell::new(Vec::new()) };
            }
            let view: StringView = RESULT_BYTES.with(|slot| {
                let mut slot = slot.borrow_mut();
                *slot = result.into_bytes();
                StringView { ptr: slot.as_ptr(), len: slot.len() }
            });
            // SAFETY: out is a valid *mut StringView per ABI contract.
            unsafe { core::ptr::write(out as *mut StringView, view); }
)");
}

TEST(RustThunkResults, ByteResultCrossesAsABuffer) {
    const std::string text = store(TypeRef::special(SpecialType::Buffer));
    EXPECT_NE(text.find("                *slot = result;\n"
                        "                quillmar_abi::Buffer { ptr: slot.as_mut_ptr(), len: slot.len(), cap: slot.len() }\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("            unsafe { core::ptr::write(out as *mut quillmar_abi::Buffer, view); }\n"));
}

TEST(RustThunkResults, OtherResultsAreWrittenAsThemselves) {
    EXPECT_EQ(store(TypeRef::named("Point")),
              "            // SAFETY: out is a valid *mut Point per ABI contract.\n"
              "            unsafe { core::ptr::write(out as *mut Point, result); }\n");
    EXPECT_EQ(store(TypeRef::primitive(Primitive::U64)),
              "            // SAFETY: out is a valid *mut u64 per ABI contract.\n"
              "            unsafe { core::ptr::write(out as *mut u64, result); }\n");
}

}  // namespace
}  // namespace quill
