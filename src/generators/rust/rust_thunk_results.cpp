// How a native host thunk hands its result to the guest caller. A string or
// byte result must cross as the view type the caller reserved (StringView,
// Buffer), never as Rust's own String or Vec, whose size and layout differ;
// the bytes stay in a per-thunk, per-thread slot until the thunk runs again
// on that thread (the lifetime every host side gives such a result).
#include "generators/rust/rust_common.hpp"

namespace quill {

void write_rust_thunk_result_store(std::string& out, const TypeRef& ret) {
    const bool is_string = ret.is(SpecialType::StringView);
    if (!is_string && !ret.is(SpecialType::Buffer)) {
        const std::string owned = rust_owned_type(ret);
        rust_linef(out, "            // SAFETY: out is a valid *mut {} per ABI contract.", owned);
        rust_linef(out, "            unsafe {{ core::ptr::write(out as *mut {}, result); }}", owned);
        return;
    }
    const std::string_view view = is_string ? "StringView" : "quillmar_abi::Buffer";
    rust_line(out, R"(            // The caller reads a view; keep the bytes in this thread's slot until the
            // next call of this function on this thread, the rule of every host side.
            thread_local! {
                static RESULT_BYTES: core::cell::RefCell<Vec<u8>> = const { core::cell::RefCell::new(Vec::new()) };
            })");
    rust_linef(out, "            let view: {} = RESULT_BYTES.with(|slot| {{", view);
    rust_line(out, "                let mut slot = slot.borrow_mut();");
    if (is_string) {
        rust_line(out, "                *slot = result.into_bytes();");
        rust_line(out, "                StringView { ptr: slot.as_ptr(), len: slot.len() }");
    } else {
        rust_line(out, "                *slot = result;");
        rust_line(out, "                quillmar_abi::Buffer { ptr: slot.as_mut_ptr(), len: slot.len(), cap: slot.len() }");
    }
    rust_line(out, "            });");
    rust_linef(out, "            // SAFETY: out is a valid *mut {} per ABI contract.", view);
    rust_linef(out, "            unsafe {{ core::ptr::write(out as *mut {}, view); }}", view);
}

}  // namespace quill
