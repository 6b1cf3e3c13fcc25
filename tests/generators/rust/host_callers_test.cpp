// Caller-method pieces and host/host_callers.rs.
#include <gtest/gtest.h>

#include <string>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_generator.hpp"
#include "generators/rust/rust_host.hpp"
#include "host_fixture.hpp"

namespace quill {
namespace {

using namespace rust_test;

// Counts occurrences of needle in text; each search restarts one byte past the last hit, so
// overlapping matches count too, for example "aa" occurs twice in "aaa".
std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// Each case pairs a function with the parameter text that follows &mut self and with the type its
// arguments cross the ABI as.
TEST(RustHostCallers, ParameterTextAndArgumentType) {
    struct Case {
        IrFunction f;
        const char* params;
        const char* args_type;
    };
    // A single record parameter is taken by reference and crosses as itself, and a Buffer or Ptr
    // is taken by value as its own type. Two or more parameters are taken by value and packed into
    // a struct named from the prefix and the PascalCase function name, so add_two gives
    // MathCalcContractAddTwoArgs. With no parameters the text is empty and the type is ().
    const Case cases[] = {
        {fn("f", {}, std::nullopt, 0), "", "()"},
        {fn("f", {{"p", named("Point")}}, std::nullopt, 0), ", p: &Point", "Point"},
        {fn("f", {{"data", special(SpecialType::Buffer)}}, std::nullopt, 0), ", data: Buffer", "Buffer"},
        {fn("f", {{"h", special(SpecialType::Ptr)}}, std::nullopt, 0), ", h: *mut ()", "*mut ()"},
        {fn("add_two", {{"p", named("Point")}, {"s", special(SpecialType::StringView)}}, std::nullopt, 0),
         ", p: Point, s: StringView", "MathCalcContractAddTwoArgs"},
        // The prelude's variants cannot be bound as parameter names.
        {fn("f", {{"Ok", named("Pairs")}}, std::nullopt, 0), ", Ok_: &Pairs", "Pairs"},
        {fn("g", {{"None", special(SpecialType::Ptr)}, {"Some", special(SpecialType::Ptr)}}, std::nullopt, 0),
         ", None_: *mut (), Some_: *mut ()", "MathCalcContractGArgs"},
    };
    // The prefix MathCalcContract shows up in the argument type only when the arguments are
    // packed.
    for (const Case& c : cases) {
        EXPECT_EQ(rust_caller_params(c.f), c.params);
        EXPECT_EQ(rust_args_type_name(c.f, "MathCalcContract"), c.args_type);
    }
}

// write_rust_args_ptr always ends with an args_ptr line; what comes before it depends on the
// parameters, and the prefix, P here, is named only once a pack struct is built.
TEST(RustHostCallers, ArgumentPointerForms) {
    std::string out;
    write_rust_args_ptr(out, fn("f", {}, std::nullopt, 0), "P");
    EXPECT_EQ(out, "        let args_ptr: *const () = core::ptr::null();\n");

    out.clear();
    // A single record parameter is already a reference, so its address is cast without a copy.
    write_rust_args_ptr(out, fn("f", {{"p", named("Point")}}, std::nullopt, 0), "P");
    EXPECT_EQ(out, "        let args_ptr: *const () = p as *const Point as *const ();\n");

    out.clear();
    // A Buffer arrives by value, so it is first bound to data_val to give the pointer a place that
    // lives through the call.
    write_rust_args_ptr(out, fn("f", {{"data", special(SpecialType::Buffer)}}, std::nullopt, 0), "P");
    EXPECT_EQ(out,
              "        let data_val: Buffer = data;\n"
              "        let args_ptr: *const () = &data_val as *const Buffer as *const ();\n");

    out.clear();
    // With two parameters the pack is built field by field from the parameters, and the pointer
    // goes to that local pack.
    write_rust_args_ptr(out, fn("add_two", {{"a", prim(Primitive::I32)}, {"p", named("Point")}}, std::nullopt, 0),
                        "MathCalcContract");
    EXPECT_EQ(out,
              "        let args_val: MathCalcContractAddTwoArgs = MathCalcContractAddTwoArgs {\n"
              "            a: a,\n"
              "            p: p,\n"
              "        };\n"
              "        let args_ptr: *const () = &args_val as *const MathCalcContractAddTwoArgs as *const ();\n");
}

// The slot starts zeroed, so a callee that answers Ok without writing it
// leaves a value there, never what the stack held.
TEST(RustHostCallers, ResultSlotAndRead) {
    std::string out;
    // With no result type neither writer emits anything.
    write_rust_out_slot(out, std::nullopt);
    write_rust_out_read(out, std::nullopt, false);
    EXPECT_EQ(out, "");
    // out is not cleared between these steps, so the next expectation holds the slot and the read
    // for Point together.
    write_rust_out_slot(out, named("Point"));
    write_rust_out_read(out, named("Point"), false);
    EXPECT_EQ(out,
              "        let mut out_val: core::mem::MaybeUninit<Point> = core::mem::MaybeUninit::zeroed();\n"
              "        // SAFETY: out_val started zeroed, so it holds what the callee wrote or zeros,\n"
              "        // and its type takes any bits.\n"
              "        let out_val: Point = unsafe { out_val.assume_init() };\n");
    out.clear();
    // With the flag set, the SAFETY text instead credits a prior check for the bools and enums in
    // the result; only the read is written here, no slot.
    write_rust_out_read(out, named("Panel"), true);
    EXPECT_EQ(out,
              "        // SAFETY: out_val started zeroed, so it holds what the callee wrote or zeros;\n"
              "        // the check above refused every bool and enum in it that its type cannot hold,\n"
              "        // and the rest of it takes any bits.\n"
              "        let out_val: Panel = unsafe { out_val.assume_init() };\n");
}

// write_rust_dispatch takes the function id and whether the call passes the arena; the first form,
// id 0 without an arena, is pinned in full.
TEST(RustHostCallers, DispatchBlock) {
    std::string plain;
    // On the native path the id is bounds-checked against function_count and the table entry is
    // null-checked before the transmute, so an out-of-range or missing function yields
    // FunctionNotAvailable instead of a call; on the VM path the entry point is null-checked
    // through a raw read, and the arena slot gets a null pointer.
    write_rust_dispatch(plain, 0, false);
    EXPECT_EQ(plain,
              R"(        // SAFETY: interface pointer is stored in wrapper, valid for the duration of the call.
        let interface: &GuestContractInterface = unsafe { &*self.interface };
        // SAFETY: args_ptr/out_ptr match the ABI contract; instance is valid.
        let mut err: AbiError = AbiError::ok();
        // SAFETY: args_ptr/out_ptr/&mut err match the ABI contract; instance is valid.
        unsafe {
            match interface.dispatch_type {
                DispatchType::Native => {
                    if 0_u32 >= interface.dispatch.native.function_count || (*interface.dispatch.native.functions.add(0_usize)).is_null() {
                        err = AbiError { code: AbiErrorCode::FunctionNotAvailable as u32, message: quillmar_abi::string_view_from_static(b"function not available in interface") };
                    } else {
                        let fn_ptr: *const () = *interface.dispatch.native.functions.add(0_usize);
                        // SAFETY: Transmuting *const () to a function pointer is sound because:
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
                    } else {
                        (interface.dispatch.vm.call)(
                            interface.dispatch.vm.loader_data,
                            self.instance,  // instance parameter
                            0_u32,
                            args_ptr,
                            out_ptr,
                            core::ptr::null_mut(),
                            &mut err,
                        );
                    }
                }
            }
        };
)");

    std::string arena;
    // With id 7 and the arena, the id appears in both its u32 and usize forms.
    write_rust_dispatch(arena, 7, true);
    EXPECT_NE(arena.find("if 7_u32 >= interface"), std::string::npos);
    EXPECT_NE(arena.find("functions.add(7_usize)"), std::string::npos);
    // The arena is reset inside the VM branch only, right before the call, so the native path
    // never touches it.
    EXPECT_NE(arena.find("                    } else {\n"
                         "                        // Reset the per-call arena here \xE2\x80\x94 the VM path is the only one that\n"
                         "                        // uses it. Rewinds the primary region and frees the previous call's\n"
                         "                        // overflow blocks, invalidating any view returned by a prior call.\n"
                         "                        self.arena.reset();\n"
                         "                        (interface.dispatch.vm.call)(\n"),
              std::string::npos);
    EXPECT_NE(arena.find("                            7_u32,\n"), std::string::npos);
    EXPECT_NE(arena.find("                            &mut self.arena as *mut CallArena,\n"), std::string::npos);
    // The arena pointer takes the place of the only null pointer the plain block had, so none
    // remains.
    EXPECT_EQ(arena.find("core::ptr::null_mut()"), std::string::npos);
}

// rust_contract_needs_arena is true once any function returns a variable-size result.
TEST(RustHostCallers, ArenaFollowsVariableSizeResults) {
    IrContract scalars;
    scalars.name = "s";
    // A u64, a Ptr, a Void and no result at all are fixed-size, so this contract needs no arena.
    scalars.functions = {fn("a", {}, prim(Primitive::U64), 0), fn("b", {}, special(SpecialType::Ptr), 1),
                         fn("c", {}, special(SpecialType::Void), 2), fn("d", {}, std::nullopt, 3)};
    EXPECT_FALSE(rust_contract_needs_arena(scalars));
    // A contract with no functions needs none either.
    EXPECT_FALSE(rust_contract_needs_arena(IrContract{}));
    // One StringView result among the scalars is enough to make it true.
    scalars.functions.push_back(fn("e", {}, special(SpecialType::StringView), 4));
    EXPECT_TRUE(rust_contract_needs_arena(scalars));
    // The check also takes an IrHostContract, and there a result of the named type Color needs the
    // arena.
    IrHostContract host;
    host.functions = {fn("e", {}, named("Color"), 0)};
    EXPECT_TRUE(rust_contract_needs_arena(host));
}

// The whole method for add_two with function id 1 is pinned, with the dispatch block spliced in
// from write_rust_dispatch for the same id and no arena.
TEST(RustHostCallers, MethodText) {
    std::string out;
    write_rust_caller_method(
        out, fn("add_two", {{"a", prim(Primitive::I32)}, {"b", prim(Primitive::I32)}}, prim(Primitive::I32), 1),
        "MathCalcContract");
    std::string dispatch;
    write_rust_dispatch(dispatch, 1, false);
    // The steps run in a fixed order: the revision check and re-resolve, the argument pack, the
    // zeroed result slot, a raw u32 read of the dispatch type that rejects anything above 1 before
    // it is used as the enum, the dispatch, then error conversion. An error message with a null
    // pointer, a zero length or a length above isize::MAX becomes empty, and only then is the
    // result read.
    EXPECT_EQ(out, R"(    /// Call `add_two` (function_id=1)
    #[allow(clippy::absurd_extreme_comparisons)]
    pub fn add_two(&mut self, a: i32, b: i32) -> Result<i32, ContractError> {
        // Cheap per-call staleness check: read the registry revision directly through
        // the cached pointer (one atomic load, no call into the runtime). While it
        // matches the value cached when this caller resolved, the interface pointer is
        // current and we dispatch directly; on any change (hot-reload or unload) we
        // re-resolve first, so the cached pointer is never used once it dangles.
        if self.live_revision() != self.cached_revision && !self.revalidate() {
            return Err(ContractError::new(AbiErrorCode::NotFound));
        }
        let args_val: MathCalcContractAddTwoArgs = MathCalcContractAddTwoArgs {
            a: a,
            b: b,
        };
        let args_ptr: *const () = &args_val as *const MathCalcContractAddTwoArgs as *const ();
        let mut out_val: core::mem::MaybeUninit<i32> = core::mem::MaybeUninit::zeroed();
        // SAFETY: args_ptr points to a valid MathCalcContractAddTwoArgs and out_ptr to a valid i32.
        // Enforced by the generated caller contract.
        let out_ptr: *mut () = out_val.as_mut_ptr() as *mut ();
        // The other side wrote the interface record: a dispatch type other than Native
        // (0) and VirtualMachine (1) is no DispatchType, so it is read as its u32 first.
        // SAFETY: self.interface points at the live, non-null interface record this
        // caller resolved; the field is read through a raw pointer, not as the enum.
        let quillmar_dispatch: u32 = unsafe { *(&raw const (*self.interface).dispatch_type as *const u32) };
        if quillmar_dispatch > 1 {
            return Err(ContractError { code: AbiErrorCode::Generic, message: format!("add_two: unknown dispatch type {quillmar_dispatch}") });
        }
)" + dispatch + R"(        if err.code != AbiErrorCode::Ok as u32 {
            // A message without bytes to read (a null pointer, or more than a Rust slice
            // holds) reads as empty; the code still says what failed.
            let message: String = if err.message.ptr.is_null()
                || err.message.len == 0
                || err.message.len > isize::MAX as usize
            {
                String::new()
            } else {
                // SAFETY: err.message.ptr is valid for err.message.len bytes per the ABI contract.
                // The message is owned by the producer (static or runtime-owned); the
                // receiver must NEVER free it. We only copy it into an owned String, with
                // U+FFFD in place of each sequence that is not UTF-8, so the text survives.
                let s: String = unsafe {
                    let slice: &[u8] = core::slice::from_raw_parts(err.message.ptr, err.message.len);
                    String::from_utf8_lossy(slice).into_owned()
                };
                s
            };
            return Err(ContractError { code: AbiErrorCode::from_u32(err.code), message });
        }
        // SAFETY: out_val started zeroed, so it holds what the callee wrote or zeros,
        // and its type takes any bits.
        let out_val: i32 = unsafe { out_val.assume_init() };
        Ok(out_val)
    }

)");
}

TEST(RustHostCallers, MethodWithoutResultAndWithVariableResult) {
    std::string none;
    // ping has no parameters and no result, so out_ptr is null, no out_val exists, and the method
    // returns Ok(()) after the error check.
    write_rust_caller_method(none, fn("ping", {}, std::nullopt, 0), "P");
    EXPECT_NE(none.find("pub fn ping(&mut self) -> Result<(), ContractError> {"), std::string::npos);
    EXPECT_NE(none.find("        // SAFETY: args_ptr points to a valid () and out_ptr to a valid ().\n"
                        "        // Enforced by the generated caller contract.\n"
                        "        let out_ptr: *mut () = core::ptr::null_mut();\n"),
              std::string::npos);
    EXPECT_EQ(none.find("out_val"), std::string::npos);
    EXPECT_TRUE(none.ends_with("        }\n        Ok(())\n    }\n\n"));
    // Without a variable-size result nothing about the arena is emitted, not even in comments.
    EXPECT_EQ(none.find("arena"), std::string::npos);

    std::string var;
    // name returns a StringView, so the arena lifetime note follows the allow attribute; the
    // method stays safe because it takes no pointers, and it resets the arena.
    write_rust_caller_method(var, fn("name", {}, special(SpecialType::StringView), 2), "P");
    EXPECT_TRUE(var.starts_with("    /// Call `name` (function_id=2)\n"
                                "    #[allow(clippy::absurd_extreme_comparisons)]\n"
                                "    /// Through a virtual machine the result borrows this caller's arena and\n"
                                "    /// stays valid until the next arena-backed call on this caller; natively\n"
                                "    /// it points at what the plug-in keeps.\n"
                                "    pub fn name(&mut self) -> Result<StringView, ContractError> {\n"));
    EXPECT_NE(var.find("self.arena.reset();"), std::string::npos);
}

// Safe code must not reach the plug-in with a made-up pointer: the
// constructor trusts its host pointer, and a method trusts every view, buffer
// and pointer it passes on, also inside records at any depth.
TEST(RustHostCallers, MethodsThatPassPointersAndTheConstructorAreUnsafe) {
    // Label holds a StringView, Outer holds a Label, and Loop refers to itself beside a u8, so the
    // cases cover a pointer at depth one, a pointer at depth two, and a cycle without any pointer.
    Ir ir;
    ir.types = {point_type(),
                IrTypeDef{"Label", {{"id", prim(Primitive::U32)}, {"text", special(SpecialType::StringView)}}},
                IrTypeDef{"Outer", {{"inner", named("Label")}}},
                IrTypeDef{"Loop", {{"self_", named("Loop")}, {"n", prim(Primitive::U8)}}}};
    // The enum checks are built over these types and passed to the method writer along with an
    // empty method name.
    const RustEnumChecks checks(ir);
    struct Case {
        std::vector<IrParam> params;
        bool unsafe;
    };
    // Scalars and plain records keep the method safe, and Loop shows that the self-reference ends
    // the search without a false hit; a StringView, Buffer or Ptr, whether direct or inside Label
    // or Outer, makes it unsafe.
    const Case cases[] = {
        {{}, false},
        {{{"a", prim(Primitive::I32)}, {"p", named("Point")}}, false},
        {{{"l", named("Loop")}}, false},
        {{{"s", special(SpecialType::StringView)}}, true},
        {{{"b", special(SpecialType::Buffer)}, {"a", prim(Primitive::I32)}}, true},
        {{{"h", special(SpecialType::Ptr)}}, true},
        {{{"l", named("Label")}}, true},
        {{{"o", named("Outer")}}, true},
    };
    for (const Case& c : cases) {
        std::string out;
        write_rust_caller_method(out, fn("f", c.params, std::nullopt, 0), "P", {}, checks);
        // The unsafe keyword and the Safety section must appear together, and only in the unsafe
        // cases.
        EXPECT_EQ(out.find("    pub unsafe fn f(") != std::string::npos, c.unsafe) << out;
        EXPECT_EQ(out.find("    /// # Safety\n    /// Every `StringView` and `Buffer` argument") != std::string::npos,
                  c.unsafe)
            << out;
    }

    std::string block;
    // The caller's constructor is unsafe even for calc_contract, because it keeps the raw host
    // pointer and calls through it.
    write_rust_host_caller(block, calc_contract());
    EXPECT_NE(block.find("    /// - `None` if interface not found or `create_instance` failed\n"
                         "    ///\n"
                         "    /// # Safety\n"
                         "    /// `host` must be null or point at the runtime's live `HostApi`, and that\n"
                         "    /// `HostApi` must stay valid for as long as the returned caller exists: the\n"
                         "    /// caller keeps the pointer and calls through it in every method and in `drop`.\n"
                         "    pub unsafe fn new(handle: GuestContractHandle, host: *const HostApi) -> Option<Self> {\n"),
              std::string::npos)
        << block;
    // No safe constructor may be emitted beside it.
    EXPECT_EQ(block.find("    pub fn new("), std::string::npos);
}

TEST(RustHostCallers, FileHoldsCommonPartThenOneBlockPerContract) {
    Ir ir;
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(rust_generate_host(ir, files).has_value());
    std::string prelude(rust_api_header());
    write_rust_host_callers_prelude(prelude);
    ASSERT_EQ(files[1].path, "host/host_callers.rs");
    EXPECT_EQ(files[1].content, prelude);
    // The prelude ends with a ContractError constructor whose message is empty, and it imports
    // StringView and Buffer.
    EXPECT_TRUE(prelude.ends_with("        Self { code, message: String::new() }\n    }\n}\n\n"));
    EXPECT_NE(prelude.find("use quillmar_abi::StringView;\nuse quillmar_abi::Buffer;\n"), std::string::npos);

    IrContract stat;
    stat.name = "util.stat";
    stat.functions = {fn("count", {{"x", prim(Primitive::U64)}}, prim(Primitive::U64), 0)};
    // With two contracts, the common parts such as the arena buffer length and ContractError are
    // written once, and each contract adds one block, with its own Drop impl, in the order of
    // plugin_contracts.
    ir.plugin_contracts = {calc_contract(), stat};
    files.clear();
    ASSERT_TRUE(rust_generate_host(ir, files).has_value());
    const std::string& text = files[1].content;
    EXPECT_EQ(count(text, "const CALL_ARENA_BUF_LEN"), 1U);
    EXPECT_EQ(count(text, "pub struct ContractError"), 1U);
    // The contract id is written as sixteen zero-padded hexadecimal digits.
    EXPECT_NE(text.find("/// Host caller for contract `math.calc` (id=0x00000000DEADBEEF)\n"), std::string::npos);
    EXPECT_LT(text.find("pub struct MathCalcContract {"), text.find("pub struct UtilStatContract {"));
    EXPECT_EQ(count(text, "impl Drop for "), 2U);
}

// The two callers differ only in calc_contract's last function, so every arena-only line must
// appear in the first and in none of the second.
TEST(RustHostCallers, ArenaPartsOnlyWhenTheContractNeedsThem) {
    IrContract with_arena = calc_contract();
    std::string a;
    write_rust_host_caller(a, with_arena);
    IrContract without_arena = with_arena;
    without_arena.functions.pop_back();  // drops the StringView result
    std::string b;
    write_rust_host_caller(b, without_arena);

    // The arena parts are its lifetime doc section, the boxed buffer and arena fields, the arena's
    // construction over that buffer and the host, both fields in the struct literal, and the reset
    // in drop.
    const char* arena_only[] = {
        "/// # Call-arena lifetime\n",
        "    arena_buf: Box<[u8; CALL_ARENA_BUF_LEN]>,\n",
        "    arena: CallArena,\n",
        "        let arena: CallArena = CallArena::new(arena_buf.as_mut_slice(), host);\n",
        "        Some(MathCalcContract { interface, instance, host, handle, revision_ptr, cached_revision, arena_buf, "
        "arena })\n",
        "    fn drop(&mut self) {\n"
        "        // Free any overflow blocks the arena still holds before dropping.\n"
        "        self.arena.reset();\n",
    };
    for (const char* line : arena_only) {
        EXPECT_NE(a.find(line), std::string::npos) << line;
        EXPECT_EQ(b.find(line), std::string::npos) << line;
    }
    // Without them the struct literal stops at cached_revision.
    EXPECT_NE(b.find("        Some(MathCalcContract { interface, instance, host, handle, revision_ptr, cached_revision })\n"),
              std::string::npos);
    // In a caller with an arena, a scalar-returning method still passes null.
    const std::size_t add_two = a.find("pub fn add_two");
    const std::size_t name = a.find("pub fn name");
    // add_two must come before name so that the substring between them is add_two's body.
    ASSERT_LT(add_two, name);
    const std::string add_two_body = a.substr(add_two, name - add_two);
    // The null arena argument sits directly before the error pointer in the VM call.
    EXPECT_NE(add_two_body.find("core::ptr::null_mut(),\n                            &mut err"), std::string::npos);
    EXPECT_EQ(add_two_body.find("self.arena"), std::string::npos);
}

TEST(RustHostCallers, ContractWithoutFunctions) {
    IrContract empty;
    empty.name = "empty";
    std::string out;
    // With no functions the impl ends after a generated helper whose last expression is true, Drop
    // follows at once, and the text ends with drop's closing braces.
    write_rust_host_caller(out, empty);
    EXPECT_NE(out.find("        true\n"
                       "    }\n"
                       "\n"
                       "}\n"
                       "\n"
                       "impl Drop for EmptyContract {\n"),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("        }\n    }\n}\n\n"));
}

// User names equal to a generated method or local get a trailing "_", but
// only there: a trait keeps `reset`, the caller type renames it; an escape
// never lands on another user name; "_" is no Rust name anywhere.
TEST(RustHostCallers, NamesClashingWithGeneratedMembersGetATrailingUnderscore) {
    // reset matches a generated member of the host caller, reset_ is taken by the user, and _ is
    // no Rust name.
    const std::vector<IrFunction> fns = {fn("reset", {}, std::nullopt, 0), fn("reset_", {}, std::nullopt, 1),
                                         fn("_", {}, std::nullopt, 2), fn("add", {}, std::nullopt, 3)};
    const unsigned fixed = RustName::HostCallerMember;
    // reset gets one underscore, finds reset_ already taken by a user function, and gets a second,
    // giving reset__.
    EXPECT_EQ(rust_method_name(fns, "reset", fixed), "reset__");
    EXPECT_EQ(rust_method_name(fns, "reset_", fixed), "reset_");
    // A lone _ becomes __, which no user function here uses.
    EXPECT_EQ(rust_method_name(fns, "_", fixed), "__");
    EXPECT_EQ(rust_method_name(fns, "add", fixed), "add");
    EXPECT_EQ(rust_method_name(fns, "reset"), "reset");

    const std::vector<IrParam> params = {{"packed", prim(Primitive::U32)}, {"packed_", prim(Primitive::U32)},
                                         {"a", prim(Primitive::U32)}};
    // packed clashes with a factory local and packed_ belongs to a user parameter, so the escape
    // goes on to packed__; a clashes with nothing and stays as it is.
    EXPECT_EQ(rust_local_name(params, "packed", RustName::FactoryLocal), "packed__");
    EXPECT_EQ(rust_local_name(params, "a", RustName::FactoryLocal), "a");
    // Names of the value namespace are escaped in every body.
    EXPECT_EQ(rust_local_name(params, "CALL_ARENA_BUF_LEN", 0), "CALL_ARENA_BUF_LEN_");
    // rust_param_name escapes abi_error_ok the same way, without any flag.
    EXPECT_EQ(rust_param_name(params, "abi_error_ok"), "abi_error_ok_");

    std::string host;
    IrContract c = calc_contract();
    c.functions = fns;
    // The escaped name is passed in as the method name, and the emitted signature uses it while
    // the IR function keeps reset.
    write_rust_caller_method(host, c.functions[0], "P",
                             rust_method_name(c.functions, "reset", RustName::HostCallerMember));
    EXPECT_NE(host.find("    pub fn reset__(&mut self) -> Result<(), ContractError> {"), std::string::npos) << host;
}

// Each free text is turned into an identifier, into the body of a byte string literal, and into
// comment text.
TEST(RustHostCallers, FreeTextBecomesIdentifierByteStringOrCommentText) {
    struct Case {
        const char* text;
        const char* ident;
        const char* bytes;
        const char* comment;
    };
    const Case cases[] = {
        {"calc_2", "calc_2", "calc_2", "calc_2"},
        {"my-calc", "my_calc", "my-calc", "my-calc"},
        {"9lives", "_9lives", "9lives", "9lives"},
        {"_", "__", "_", "_"},
        {"", "_", "", ""},
        {"k\xC3\xA4l", "k_l", "k\\xC3\\xA4l", "k\xC3\xA4l"},
        {"a\"b\\c", "a_b_c", "a\\\"b\\\\c", "a\"b\\c"},
        {"x\ny\r\xE2\x80\xA8z", "x_y__z", "x\\x0Ay\\x0D\\xE2\\x80\\xA8z", "x\\u{A}y\\u{D}\\u{2028}z"},
        // Right-to-left override and first-strong isolate; the marks (U+200F) are left alone.
        {"bidi\xE2\x80\xAE" "evil\xE2\x81\xA8\xE2\x80\x8F", "bidi_evil__", "bidi\\xE2\\x80\\xAEevil\\xE2\\x81\\xA8\\xE2\\x80\\x8F",
         "bidi\\u{202E}evil\\u{2068}\xE2\x80\x8F"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE names the input in any failure, since several inputs hold invisible
        // characters.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rust_identifier_text(c.text), c.ident);
        EXPECT_EQ(rust_byte_string_body(c.text), c.bytes);
        EXPECT_EQ(rust_comment_text(c.text), c.comment);
    }
}

}  // namespace
}  // namespace quill
