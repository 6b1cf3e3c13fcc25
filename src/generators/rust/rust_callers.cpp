// Building blocks of a generated caller method: pack the arguments behind
// one pointer, reserve the result slot, dispatch natively or through a
// virtual machine, and read the result back.
#include <string>

#include "generators/rust/rust_common.hpp"
#include "ir/naming.hpp"

namespace quill {

std::string rust_caller_params(const IrFunction& f) {
    if (f.params.size() == 1 && f.params[0].ty.is_named()) {
        return fmt::format(", {}: &{}", rust_param_name(f.params, f.params[0].name), rust_abi_type(f.params[0].ty));
    }
    std::string text;
    for (const IrParam& p : f.params) text += fmt::format(", {}: {}", rust_param_name(f.params, p.name), rust_abi_type(p.ty));
    return text;
}

std::string rust_args_type_name(const IrFunction& f, std::string_view prefix) {
    if (f.params.empty()) return "()";
    if (f.params.size() == 1) return rust_abi_type(f.params[0].ty);
    return args_struct_name(prefix, f.name);
}

void write_rust_args_ptr(std::string& out, const IrFunction& f, std::string_view prefix) {
    if (f.params.empty()) {
        rust_line(out, "        let args_ptr: *const () = core::ptr::null();");
        return;
    }
    if (f.params.size() == 1) {
        const IrParam& p = f.params[0];
        const std::string ty = rust_abi_type(p.ty);
        const std::string name = rust_param_name(f.params, p.name);
        if (p.ty.is_named()) {
            // The value arrives as a reference already.
            rust_linef(out, "        let args_ptr: *const () = {} as *const {} as *const ();", name, ty);
        } else {
            rust_linef(out, "        let {}_val: {} = {};", name, ty, name);
            rust_linef(out, "        let args_ptr: *const () = &{}_val as *const {} as *const ();", name, ty);
        }
        return;
    }
    const std::string pack = rust_args_type_name(f, prefix);
    rust_linef(out, "        let args_val: {} = {} {{", pack, pack);
    for (const IrParam& p : f.params) rust_linef(out, "            {}: {},", p.name, rust_param_name(f.params, p.name));
    rust_line(out, "        };");
    rust_linef(out, "        let args_ptr: *const () = &args_val as *const {} as *const ();", pack);
}

// The slot starts zeroed: a peer may answer Ok without writing it (or code 0
// beside a message), and what the caller then reads must be a value, not
// whatever the stack held. Zeros are a value of every result type but an
// enum without a variant of 0, alone or in a record, which the result check
// refuses.
void write_rust_out_slot(std::string& out, const std::optional<TypeRef>& ret) {
    if (!ret) return;
    rust_linef(out, "        let mut out_val: core::mem::MaybeUninit<{}> = core::mem::MaybeUninit::zeroed();",
               rust_abi_type(*ret));
}

bool rust_contract_needs_arena(const IrContract& c) { return contract_needs_arena(c.functions); }
bool rust_contract_needs_arena(const IrHostContract& c) { return contract_needs_arena(c.functions); }

void write_rust_dispatch(std::string& out, std::uint32_t index, bool arena) {
    rust_line(out, "        // SAFETY: interface pointer is stored in wrapper, valid for the duration of the call.");
    rust_line(out, "        let interface: &GuestContractInterface = unsafe { &*self.interface };");
    rust_line(out, "        // SAFETY: args_ptr/out_ptr match the ABI contract; instance is valid.");
    rust_line(out, "        let mut err: AbiError = AbiError::ok();");
    rust_line(out, "        // SAFETY: args_ptr/out_ptr/&mut err match the ABI contract; instance is valid.");
    rust_line(out, "        unsafe {");
    rust_line(out, "            match interface.dispatch_type {");
    rust_line(out, "                DispatchType::Native => {");
    // A null entry is as unavailable as one beyond the table, and is checked
    // as the raw pointer it is: a null fn pointer is no value of its type.
    rust_linef(out, "                    if {0}_u32 >= interface.dispatch.native.function_count || (*interface.dispatch.native.functions.add({0}_usize)).is_null() {{", index);
    rust_line(out, R"(                        err = AbiError { code: AbiErrorCode::FunctionNotAvailable as u32, message: quillmar_abi::string_view_from_static(b"function not available in interface") };)");
    rust_line(out, "                    } else {");
    rust_linef(out, "                        let fn_ptr: *const () = *interface.dispatch.native.functions.add({}_usize);", index);
    rust_line(out, R"(                        // SAFETY: Transmuting *const () to a function pointer is sound because:
                        // - Function pointers have the same size and alignment as data pointers on all supported platforms
                        // - The interface guarantees that the function at this index is a native dispatch function
                        //   with the exact signature: unsafe extern "C" fn(GuestContractInstance, *const (), *mut (), *mut AbiError)
                        let dispatch_fn: unsafe extern "C" fn(GuestContractInstance, *const (), *mut (), *mut AbiError) = core::mem::transmute(fn_ptr);
                        dispatch_fn(self.instance, args_ptr, out_ptr, &mut err);
                    }
                }
                DispatchType::VirtualMachine => {
                    // The entry point is read as a raw pointer first: a null one is no
                    // fn pointer, and the call is not available.
                    if (*(&raw const interface.dispatch.vm.call as *const *const ())).is_null() {
                        err = AbiError { code: AbiErrorCode::FunctionNotAvailable as u32, message: quillmar_abi::string_view_from_static(b"function not available in interface") };
                    } else {)");
    if (arena) {
        rust_line(out, R"(                        // Reset the per-call arena here — the VM path is the only one that
                        // uses it. Rewinds the primary region and frees the previous call's
                        // overflow blocks, invalidating any view returned by a prior call.
                        self.arena.reset();)");
    }
    rust_line(out, R"(                        (interface.dispatch.vm.call)(
                            interface.dispatch.vm.loader_data,
                            self.instance,  // instance parameter)");
    rust_linef(out, "                            {}_u32,", index);
    rust_line(out, "                            args_ptr,");
    rust_line(out, "                            out_ptr,");
    rust_line(out, arena ? "                            &mut self.arena as *mut CallArena,"
                         : "                            core::ptr::null_mut(),");
    rust_line(out, R"(                            &mut err,
                        );
                    }
                }
            }
        };)");
}

// The runtime's records are written by whichever side registered them; a
// dispatch type beyond the two the ABI knows would make the match on
// DispatchType undefined, so its bytes are read as the u32 they are first.
void write_rust_dispatch_type_check(std::string& out, const IrFunction& f, std::string_view error_type) {
    rust_line(out, "        // The other side wrote the interface record: a dispatch type other than Native");
    rust_line(out, "        // (0) and VirtualMachine (1) is no DispatchType, so it is read as its u32 first.");
    rust_line(out, "        // SAFETY: self.interface points at the live, non-null interface record this");
    rust_line(out, "        // caller resolved; the field is read through a raw pointer, not as the enum.");
    rust_line(out, "        let quillmar_dispatch: u32 = unsafe { *(&raw const (*self.interface).dispatch_type as *const u32) };");
    rust_line(out, "        if quillmar_dispatch > 1 {");
    rust_linef(out, "            return Err({} {{ code: AbiErrorCode::Generic, message: format!(\"{}: unknown dispatch type "
                    "{{quillmar_dispatch}}\") }});",
               error_type, f.name);
    rust_line(out, "        }");
}

void write_rust_out_read(std::string& out, const std::optional<TypeRef>& ret, bool checked) {
    if (!ret) return;
    if (checked) {
        rust_line(out, "        // SAFETY: out_val started zeroed, so it holds what the callee wrote or zeros;");
        rust_line(out, "        // the check above refused every bool and enum in it that its type cannot hold,");
        rust_line(out, "        // and the rest of it takes any bits.");
    } else {
        rust_line(out, "        // SAFETY: out_val started zeroed, so it holds what the callee wrote or zeros,");
        rust_line(out, "        // and its type takes any bits.");
    }
    rust_linef(out, "        let out_val: {} = unsafe {{ out_val.assume_init() }};", rust_abi_type(*ret));
}

}  // namespace quill
