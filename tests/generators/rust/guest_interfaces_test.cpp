// guest/interfaces.rs: the selection of implemented contracts, the names of
// each block, the instance glue, the ABI wrappers and the interface record.
#include <gtest/gtest.h>

#include "guest_fixture.hpp"

namespace quill::rust_guest_test {
namespace {

// Runs the full guest generator and returns only the text of guest/interfaces.rs.
std::string interfaces_text(const Ir& ir) { return find_file(generate_guest(ir), "guest/interfaces.rs")->content; }

TEST(RustGuestInterfaces, PreludeImportsBufferAndEveryContractTrait) {
    Ir ir = api_ir();
    // geo.shapes gets no version and no functions, and no bundle entry names it.
    IrContract other;
    other.name = "geo.shapes";
    ir.plugin_contracts.push_back(other);
    // With a bundle part no entry selects geo.shapes; its trait is imported anyway.
    ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2"}, {}}});
    const std::string text = interfaces_text(ir);
    // The prelude imports Buffer between StringView and Version, whether or not any function uses
    // it.
    EXPECT_TRUE(contains(text, "use quillmar_abi::StringView;\nuse quillmar_abi::Buffer;\nuse quillmar_abi::Version;\n"));
    // The error-conversion helper is checked verbatim. Right after it come the trait imports for
    // every contract in ir.plugin_contracts, in that order, including the unselected geo.shapes.
    EXPECT_TRUE(contains(text, R"(use super::types::*;
/// Convert a GuestError to an AbiError. The message stays in this thread's slot
/// until the next failure on this thread, by which time the other side has read
/// it: no text is lost to a refused allocation. Code 0 would tell the caller
/// that the result slot was written, so a failure carrying it goes out as
/// Generic with its message.
fn plugin_error_to_abi_error(_host: HostContext, e: GuestError) -> AbiError {
    // A message of up to 1024 bytes is copied into this thread's buffer; a
    // longer one keeps its own block, which the thread's next failure frees (or
    // nothing, when the thread ends or the library is unloaded first). Neither
    // slot needs dropping: a thread-local that does registers a destructor for
    // the thread's exit, and glibc unmaps no library while one is pending, so
    // an unload or a reload would leave this build running while the thread
    // lives.
    thread_local! {
        static FAILURE_TEXT: core::cell::Cell<[u8; 1024]> = const { core::cell::Cell::new([0; 1024]) };
        static FAILURE_MESSAGE: core::cell::Cell<(*mut u8, usize, usize)> = const { core::cell::Cell::new((core::ptr::null_mut(), 0, 0)) };
    }
    const _: () = assert!(!core::mem::needs_drop::<core::cell::Cell<[u8; 1024]>>());
    const _: () = assert!(!core::mem::needs_drop::<core::cell::Cell<(*mut u8, usize, usize)>>());
    let code: u32 = if e.code as u32 == AbiErrorCode::Ok as u32 { AbiErrorCode::Generic as u32 } else { e.code as u32 };
    let slot = FAILURE_MESSAGE.replace((core::ptr::null_mut(), 0, 0));
    if !slot.0.is_null() {
        // SAFETY: these are the parts of the String that this thread's last
        // failure left in the slot and that nothing else owns; the other side
        // read its bytes before this thread called again.
        drop(unsafe { String::from_raw_parts(slot.0, slot.1, slot.2) });
    }
    let message: StringView = if e.message.len() <= 1024 {
        FAILURE_TEXT.with(|data| {
            let ptr = data.as_ptr() as *mut u8;
            // SAFETY: the buffer is this thread's own and holds 1024 bytes; the
            // view of its last message was read before this thread called again.
            unsafe { core::ptr::copy_nonoverlapping(e.message.as_ptr(), ptr, e.message.len()) };
            StringView { ptr, len: e.message.len() }
        })
    } else {
        let mut s = core::mem::ManuallyDrop::new(e.message);
        FAILURE_MESSAGE.set((s.as_mut_ptr(), s.len(), s.capacity()));
        StringView { ptr: s.as_ptr(), len: s.len() }
    };
    AbiError { code, message }
}

use super::contracts::MathCalcGuestContract;
use super::contracts::GeoShapesGuestContract;
/// Wrapper for a function pointer stored in a static interface array.
)"));
}

// Without a bundle, each contract gets one block named after the contract, with crate-visible
// items and no "/// Plugin:" doc line.
TEST(RustGuestInterfaces, WithoutBundleEachContractGetsACrateVisibleNativeBlock) {
    const std::string text = interfaces_text(api_ir());
    // The constant sits just before the extern "Rust" block that declares the author's factory, so
    // the plug-in crate must define that function.
    EXPECT_TRUE(contains(text, "/// Contract ID constant -- pre-computed FNV-1a of \"math.calc@1\".\n"
                               "pub(crate) const MATH_CALC_CONTRACT_ID: u64 = 0x00000000DEADBEEF;\n\n"
                               "unsafe extern \"Rust\" {\n"));
    // The factory returns the contract's trait object, which create_instance stores in the
    // instance.
    EXPECT_TRUE(contains(text, "    fn quillmar_create_math_calc(host: HostContext) -> Box<dyn MathCalcGuestContract>;\n"));
    EXPECT_TRUE(contains(text, "struct MathCalcContractPluginState {\n"));
    // destroy_instance rebuilds the Box from instance.data and drops it, releasing the payload
    // that create_instance boxed.
    EXPECT_TRUE(contains(text, "    drop(unsafe { Box::from_raw(instance.data as *mut MathCalcContractPluginState) });\n"));
    EXPECT_FALSE(contains(text, "/// Plugin:"));
    // The table lists one wrapper per function in contract order, so a function's position is its
    // function_id. Its length of 5 matches function_count in the record, and the record's version
    // is the contract's own 1.2.3.
    EXPECT_EQ(block(text, "static MATH_CALC_FNS: [FnPtr; 5_usize] = [", "};"),
              R"(static MATH_CALC_FNS: [FnPtr; 5_usize] = [
    FnPtr(math_calc_ping_abi as *const ()),
    FnPtr(math_calc_twice_abi as *const ()),
    FnPtr(math_calc_negate_abi as *const ()),
    FnPtr(math_calc_add_abi as *const ()),
    FnPtr(math_calc_name_abi as *const ()),
];

pub(crate) static MATH_CALC_INTERFACE: GuestContractInterface = GuestContractInterface {
    contract_id: GuestContractId::from_u64(MATH_CALC_CONTRACT_ID),
    contract_version: Version { major: 1, minor: 2, patch: 3 },
    dispatch_type: DispatchType::Native,
    create_instance: MATH_CALC_create_instance,
    destroy_instance: MATH_CALC_destroy_instance,
    dispatch: DispatchMechanisms {
        native: NativeDispatch {
            function_count: 5_u32,
            functions: MATH_CALC_FNS.as_ptr() as *const *const (),
        },
    },
};
)");
}

// How each wrapper reads args, checks pointers and writes its result depends on the function's
// parameters and return type.
TEST(RustGuestInterfaces, WrapperChecksAndThunkFollowTheFunctionShape) {
    const std::string text = interfaces_text(api_ir());
    // No parameters, no result: no args or out check, the result is ().
    const std::string ping = block(text, "/// ABI wrapper for ping (function_id = 0).", "}");
    // Because ping returns nothing, the out parameter is named _out and never read.
    EXPECT_TRUE(contains(ping, "extern \"C\" fn math_calc_ping_abi(instance: GuestContractInstance, args: *const (), "
                               "_out: *mut (), out_err: *mut AbiError) {\n"));
    EXPECT_TRUE(contains(ping, "        // SAFETY: no args for this function.\n        let _ = args;\n"
                               "        let result = impl_ref.ping();\n        match result {\n"
                               "            Ok(()) => abi_error_ok(),\n"));
    // With nothing to read, the wrapper does not check args for null.
    EXPECT_FALSE(contains(ping, "args pointer is null"));
    // With nothing to write, the wrapper does not check out for null.
    EXPECT_FALSE(contains(ping, "out pointer is null"));
    // The outer match's Err arm returns AbiError::panic_caught() rather than a contract error.
    EXPECT_TRUE(contains(ping, "        Err(_) => AbiError::panic_caught(),\n"));

    // One scalar by value, one record by reference, two records from the pack.
    const std::string twice = block(text, "/// ABI wrapper for twice (function_id = 1).", "}");
    // A single scalar parameter is read by value straight from the args pointer, here as a u32.
    EXPECT_TRUE(contains(twice, "        let result = impl_ref.twice(unsafe { *(args as *const u32) });\n"));
    EXPECT_TRUE(contains(twice, "args pointer is null"));
    // args is checked for null before out, so a call with both null reports the args message.
    EXPECT_LT(twice.find("args pointer is null"), twice.find("out pointer is null"));
    // The successful value is moved into out with ptr::write, which does not drop whatever out
    // held before.
    EXPECT_TRUE(contains(twice, "                unsafe { core::ptr::write(out as *mut u32, val); }\n"));
    // A single record parameter is passed as a reference into the caller's memory rather than
    // copied.
    EXPECT_TRUE(contains(text, "        let result = impl_ref.negate(unsafe { &*(args as *const Point) });\n"));
    // With two parameters, args points to a generated pack named with the contract's prefix. Its
    // fields are passed to the method one by one.
    EXPECT_TRUE(contains(text, "        // SAFETY: args is a valid *const MathCalcContractAddArgs per ABI contract.\n"
                               "        let packed: &MathCalcContractAddArgs = unsafe { &*(args as *const MathCalcContractAddArgs) };\n"
                               "        let result = impl_ref.add(packed.a, packed.b);\n"));
    // Buffer is passed by value like a scalar.
    EXPECT_TRUE(contains(text, "        let result = impl_ref.name(unsafe { *(args as *const Buffer) });\n"));
}

TEST(RustGuestInterfaces, BundlePluginSelectsByExactMajorMinorText) {
    struct Case {
        std::string implements;
        bool selects;
    };
    for (const Case& c : std::vector<Case>{{"math.calc@1.2", true}, {"math.calc@1", false}, {"math.calc@1.2.3", false},
                                           {"math.calc", false}, {"Math.calc@1.2", false}}) {
        SCOPED_TRACE(c.implements);
        Ir ir = api_ir();
        ir.bundle = bundle({IrPlugin{"calc.fast", {c.implements}, {}}});
        // The "/// Plugin:" line is written only for a selected bundle block, so its presence
        // shows whether the entry selected a contract.
        EXPECT_EQ(contains(interfaces_text(ir), "/// Plugin: calc.fast\n"), c.selects);
    }
}

// A single plug-in name drives every item of a bundle block: upper-case constants and table names,
// a lower-case factory and wrappers, a camel-case payload, and the raw name in the doc comment.
TEST(RustGuestInterfaces, BundleBlockIsNamedAfterThePlugin) {
    Ir ir = api_ir();
    ir.bundle = bundle({IrPlugin{"Calc.Fast", {"math.calc@1.2"}, {}}});
    const std::string text = interfaces_text(ir);
    // Bundle blocks make their constants and the interface record pub rather than pub(crate).
    EXPECT_TRUE(contains(text, "/// Plugin: Calc.Fast\n/// Contract ID constant -- pre-computed FNV-1a of \"math.calc@1\".\n"
                               "pub const CALC_FAST_CONTRACT_ID: u64 = 0x00000000DEADBEEF;\n"));
    EXPECT_TRUE(contains(text, "    fn quillmar_create_calc_fast(host: HostContext) -> Box<dyn MathCalcGuestContract>;\n"));
    EXPECT_TRUE(contains(text, "struct CalcFastPluginState {\n"));
    EXPECT_TRUE(contains(text, "unsafe extern \"C\" fn CALC_FAST_create_instance(\n"));
    EXPECT_TRUE(contains(text, "extern \"C\" fn calc_fast_add_abi(instance"));
    // Arg packs keep the contract's prefix, not the plug-in's.
    EXPECT_TRUE(contains(text, "let packed: &MathCalcContractAddArgs"));
    // The record that init.rs registers is the plug-in's CALC_FAST_INTERFACE.
    EXPECT_TRUE(contains(text, "pub static CALC_FAST_INTERFACE: GuestContractInterface = GuestContractInterface {\n"));
}

// The payload type is joined from the plug-in name's segments; a name that
// starts with a digit keeps it in front, which no identifier may.
TEST(RustGuestInterfaces, PayloadOfAPluginNameStartingWithADigitIsAnIdentifier) {
    Ir ir = api_ir();
    // The name "2d-renderer" starts with a digit.
    ir.bundle = bundle({IrPlugin{"2d-renderer", {"math.calc@1.2"}, {}}});
    const std::string text = interfaces_text(ir);
    // A leading underscore keeps the camel-case payload name a valid identifier.
    EXPECT_TRUE(contains(text, "struct _2dRendererPluginState {\n"));
    EXPECT_TRUE(contains(text, "    let state: Box<_2dRendererPluginState> = Box::new(_2dRendererPluginState {\n"));
    // The same leading underscore is added to the upper-case function stem.
    EXPECT_TRUE(contains(text, "unsafe extern \"C\" fn _2D_RENDERER_create_instance(\n"));
}

// The crate is a native library whatever loader the bundle names, and the
// record holds its native table: a virtual-machine record would send every
// call through the union's vm member, whose call address is then the
// function count.
TEST(RustGuestInterfaces, EveryLoaderDispatchesNatively) {
    // The list mixes case variants, other loader names, a trailing space and an empty string. None
    // of them may change the dispatch type.
    for (const std::string loader : {"native", "NATIVE", "Native", "rust", "Rust", "cpp", "lua", "csharp", "native ", ""}) {
        SCOPED_TRACE(loader);
        Ir ir = api_ir();
        // The second argument sets the bundle's loader name.
        ir.bundle = bundle({IrPlugin{"calc", {"math.calc@1.2"}, {}}}, loader);
        const std::string text = interfaces_text(ir);
        EXPECT_TRUE(contains(text, "    dispatch_type: DispatchType::Native,\n"));
        // No VirtualMachine dispatch is emitted anywhere in the file.
        EXPECT_FALSE(contains(text, "VirtualMachine"));
        // The record's native member points at the plug-in's own function table.
        EXPECT_TRUE(contains(text, "            functions: CALC_FNS.as_ptr() as *const *const (),\n"));
    }
}

// A plug-in gets a block for every contract its entries select, in entry
// order; the first keeps the plug-in's own names, a further one adds the
// contract's. A repeated entry, or one that selects nothing, adds no block.
TEST(RustGuestInterfaces, PluginGetsABlockPerSelectedContract) {
    Ir ir = api_ir();
    IrContract stats;
    stats.name = "stats.tally";
    stats.version = {2, 1, 0};
    // stats.tally gets one function, so its block has a wrapper to name-check.
    stats.functions = {fn("total", {}, prim(Primitive::U64), 0)};
    ir.plugin_contracts.push_back(stats);
    // calc first selects stats.tally, then names an unknown contract, then selects math.calc, then
    // repeats stats.tally. other selects stats.tally on its own.
    ir.bundle = bundle({IrPlugin{"calc", {"stats.tally@2.1", "nothing@1.0", "math.calc@1.2", "stats.tally@2.1"}, {}},
                        IrPlugin{"other", {"stats.tally@2.1"}, {}}});
    const std::string text = interfaces_text(ir);
    // calc's contract-id constant is emitted exactly once, although stats.tally appears twice in
    // calc's entries.
    EXPECT_EQ(text.find("const CALC_CONTRACT_ID"), text.rfind("const CALC_CONTRACT_ID"));
    // The first selected contract, stats.tally, keeps the plain CALC names even though math.calc
    // is listed in the IR first.
    EXPECT_TRUE(contains(text, "    fn quillmar_create_calc(host: HostContext) -> Box<dyn StatsTallyGuestContract>;\n"));
    EXPECT_TRUE(contains(text, "extern \"C\" fn calc_total_abi(instance"));
    EXPECT_TRUE(contains(text, "pub static CALC_INTERFACE: GuestContractInterface"));
    // The further contract adds the contract's stem, giving CALC_MATH_CALC.
    EXPECT_TRUE(contains(text, "/// Plugin: calc\n/// Contract ID constant -- pre-computed FNV-1a of \"math.calc@1\".\n"
                               "pub const CALC_MATH_CALC_CONTRACT_ID: u64 = 0x00000000DEADBEEF;\n"));
    EXPECT_TRUE(contains(text, "    fn quillmar_create_calc_math_calc(host: HostContext) -> Box<dyn MathCalcGuestContract>;\n"));
    EXPECT_TRUE(contains(text, "struct CalcMathCalcPluginState {\n"));
    EXPECT_TRUE(contains(text, "unsafe extern \"C\" fn CALC_MATH_CALC_create_instance(\n"));
    EXPECT_TRUE(contains(text, "extern \"C\" fn calc_math_calc_add_abi(instance"));
    EXPECT_TRUE(contains(text, "pub static CALC_MATH_CALC_INTERFACE: GuestContractInterface"));
    // The repeated stats.tally entry must not produce a suffixed second block.
    EXPECT_FALSE(contains(text, "CALC_STATS_TALLY"));
    // calc's blocks follow entry order.
    EXPECT_LT(text.find("CALC_INTERFACE:"), text.find("CALC_MATH_CALC_INTERFACE:"));
    // All of calc's blocks come before the next plug-in's.
    EXPECT_LT(text.find("CALC_MATH_CALC_INTERFACE:"), text.find("/// Plugin: other\n"));
}

// A further block's payload is a type in the scope of types.rs like the
// first one's: a declared type of that name gets a trailing "_".
TEST(RustGuestInterfaces, DeclaredTypeNamedLikeAFurtherPayloadIsRenamed) {
    Ir ir = api_ir();
    IrContract stats;
    stats.name = "stats.tally";
    stats.version = {2, 1, 0};
    // The parameter type refers to the declared type by the exact name the further block's payload
    // will take.
    stats.functions = {fn("origin", {{"p", named("CalcMathCalcPluginState")}}, std::nullopt, 0)};
    ir.plugin_contracts.push_back(stats);
    // The declared type is named exactly like calc's math.calc payload, CalcPlugin plus the
    // contract's camel-case stem.
    ir.types.push_back(IrTypeDef{"CalcMathCalcPluginState", {{"x", prim(Primitive::U8)}}});
    ir.bundle = bundle({IrPlugin{"calc", {"stats.tally@2.1", "math.calc@1.2"}, {}}});
    const std::vector<GeneratedFile> files = generate_guest(ir);
    // types.rs renames the declared type with a trailing underscore, leaving the plain name free
    // for the payload.
    EXPECT_TRUE(contains(find_file(files, "guest/types.rs")->content, "pub struct CalcMathCalcPluginState_ {"));
    const std::string text = find_file(files, "guest/interfaces.rs")->content;
    EXPECT_TRUE(contains(text, "struct CalcMathCalcPluginState {\n"));
    // The wrapper's argument cast refers to the renamed type, while the generated payload keeps
    // the plain name.
    EXPECT_TRUE(contains(text, "unsafe { &*(args as *const CalcMathCalcPluginState_) }"));
}

// Names of different blocks may meet in an item: plug-in p's wrapper of
// x.y's q_r_go and the wrapper of q.r's go in a block named p_q_r (p's
// further block, or the plug-in p.q.r) are both p_q_r_go_abi. The later
// block takes a number.
TEST(RustGuestInterfaces, BlocksWhoseItemsMeetAreToldApart) {
    Ir ir;
    IrContract xy;
    xy.name = "x.y";
    xy.functions = {fn("q_r_go", {}, std::nullopt, 0)};
    IrContract qr;
    qr.name = "q.r";
    qr.functions = {fn("go", {}, std::nullopt, 0)};
    ir.plugin_contracts = {xy, qr};
    // The first case gives one plug-in two blocks, and the second gives two plug-ins one block
    // each. Both lead to the same colliding wrapper names.
    for (const std::vector<IrPlugin>& plugins : std::vector<std::vector<IrPlugin>>{
             {IrPlugin{"p", {"x.y@0.0", "q.r@0.0"}, {}}},
             {IrPlugin{"p", {"x.y@0.0"}, {}}, IrPlugin{"p.q.r", {"q.r@0.0"}, {}}}}) {
        SCOPED_TRACE(plugins.size());
        ir.bundle = bundle(plugins);
        const std::string text = interfaces_text(ir);
        // The earlier block, p's block for x.y with its function q_r_go, keeps p_q_r_go_abi, and
        // no second item takes that name.
        EXPECT_EQ(text.find("fn p_q_r_go_abi("), text.rfind("fn p_q_r_go_abi("));
        // The later block, named p_q_r, becomes p_q_r_2, so its wrapper for go is p_q_r_2_go_abi.
        EXPECT_TRUE(contains(text, "fn p_q_r_2_go_abi("));
        // The renumbered stem also reaches the factory that the plug-in crate must define.
        EXPECT_TRUE(contains(text, "    fn quillmar_create_p_q_r_2(host: HostContext) -> Box<dyn QRGuestContract>;\n"));
    }
}

TEST(RustGuestInterfaces, ContractWithoutFunctionsHasAnEmptyTable) {
    Ir ir;
    IrContract empty;
    empty.name = "empty";
    ir.plugin_contracts = {empty};
    const std::string text = interfaces_text(ir);
    // A contract with no functions still gets a table, with zero entries, so the record has a
    // pointer to give.
    EXPECT_TRUE(contains(text, "static EMPTY_FNS: [FnPtr; 0_usize] = [\n];\n"));
    EXPECT_TRUE(contains(text, "            function_count: 0_u32,\n"));
    // A contract with no functions produces no wrapper at all.
    EXPECT_FALSE(contains(text, "_abi("));
}

}  // namespace
}  // namespace quill::rust_guest_test
