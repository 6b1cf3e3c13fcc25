// Bytes from the other side of the ABI that a Rust enum or bool cannot hold:
// which types are checked, the checks of types.rs, and every place that takes
// such bytes running the check before it reads them as the type.
#include <gtest/gtest.h>

#include <string>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_generator.hpp"
#include "host_fixture.hpp"

namespace quill {
namespace {

using namespace rust_test;

// Returns the first generated file whose path matches. On no match it records a non-fatal failure
// and returns an empty string, so the searches that follow fail without crashing.
std::string file_text(const std::vector<GeneratedFile>& files, std::string_view path) {
    for (const GeneratedFile& f : files) {
        if (f.path == path) return f.content;
    }
    ADD_FAILURE() << "no generated file " << path;
    return {};
}

// Level has no variant 0 (the value a zero-initialised record holds); Outer
// holds it two records down; Plain holds only types of which every bit
// pattern is a value.
Ir enum_model() {
    Ir ir;
    // Level lists High = 0xFF, Top naming High and Low = 7, so its distinct values are 0xFF and 7
    // and a zero byte matches none. Mode carries the bit-set flag and Opaque has no variants, so
    // every value of their repr is accepted.
    ir.enums = {IrEnum{"Level", {{"High", "0xFF"}, {"Top", "High"}, {"Low", "7"}}, false, EnumRepr::U8},
                IrEnum{"Mode", {{"Read", "1"}}, true, EnumRepr::U32},
                IrEnum{"Opaque", {}, false, EnumRepr::U16}};
    ir.types = {IrTypeDef{"Plain", {{"x", prim(Primitive::U32)}, {"m", named("Mode")}, {"o", named("Opaque")}}},
                IrTypeDef{"Outer", {{"n", prim(Primitive::U32)}, {"inner", named("Inner")}, {"p", named("Plain")}}},
                IrTypeDef{"Inner", {{"lvl", named("Level")}, {"f", prim(Primitive::F32)}}}};
    IrContract c = calc_contract();
    // Each contract takes and returns the checked records (Outer, Level) and the unchecked Plain,
    // so the generated code shows both where checks appear and where they must not.
    c.functions = {fn("get", {{"o", named("Outer")}}, named("Outer"), 0),
                   fn("pick", {{"a", prim(Primitive::U32)}, {"l", named("Level")}}, named("Level"), 1),
                   fn("plain", {{"p", named("Plain")}}, named("Plain"), 2)};
    ir.plugin_contracts = {c};
    IrHostContract h = logger_contract();
    h.functions = {fn("put", {{"o", named("Outer")}}, named("Level"), 0),
                   fn("both", {{"l", named("Level")}, {"p", named("Plain")}}, std::nullopt, 1),
                   fn("plain", {{"p", named("Plain")}}, named("Plain"), 2)};
    ir.host_contracts = {h};
    return ir;
}

TEST(RustEnumChecks, PlainEnumsWithVariantsAndTheRecordsHoldingThemAreChecked) {
    // needed is transitive: Inner holds Level and Outer holds Inner, so all three need a check.
    // Plain holds only Mode, Opaque and u32, so it needs none.
    const RustEnumChecks checks(enum_model());
    for (const char* name : {"Level", "Inner", "Outer"}) EXPECT_TRUE(checks.needed(named(name))) << name;
    // A bit set is its integer and an enum without variants a wrapper of it.
    for (const char* name : {"Mode", "Opaque", "Plain"}) EXPECT_FALSE(checks.needed(named(name))) << name;
    EXPECT_FALSE(checks.needed(prim(Primitive::U8)));

    std::string out;
    // write_rust_enum_checks appends to out the check functions of every type for which checks
    // reports one as needed.
    write_rust_enum_checks(out, enum_model(), checks);
    // The enum's repr is read through the pointer, and each distinct value
    // compared once (Top is an alias of High).
    EXPECT_NE(out.find(R"(pub(crate) unsafe fn quillmar_undeclared_Level(ptr: *const Level) -> Option<String> {
    // SAFETY: ptr points to the bytes of a Level per the caller; they are read as
    // its repr, of which every bit pattern is a value.
    let val: u8 = unsafe { *(ptr as *const u8) };
    if val == Level::High as u8 || val == Level::Low as u8 {
        return None;
    }
    Some(" holds ".to_owned() + &quillmar_decimal(u64::from(val)) + ", which no variant of enum `Level` declares")
}
)"),
              std::string::npos)
        << out;
    // A record goes only into the fields that need it, through raw pointers.
    EXPECT_NE(out.find(R"(pub(crate) unsafe fn quillmar_undeclared_Outer(ptr: *const Outer) -> Option<String> {
    // SAFETY: ptr points to the bytes of an Outer per the caller; each field checked
    // is reached through a raw pointer, without a reference to it.
    if let Some(message) = unsafe { quillmar_undeclared_Inner(&raw const (*ptr).inner) } {
        return Some(".inner".to_owned() + &message);
    }
    None
}
)"),
              std::string::npos)
        << out;
    // Types that need no check get no function at all, so no caller can reach one.
    EXPECT_EQ(out.find("quillmar_undeclared_Plain"), std::string::npos);
    EXPECT_EQ(out.find("quillmar_undeclared_Mode"), std::string::npos);

    // A model without such types keeps its types.rs as it was.
    Ir plain = enum_model();
    // Erasing Level and then Outer and Inner leaves only Mode, Opaque and Plain, none of which
    // needs a check, so nothing is written.
    plain.enums.erase(plain.enums.begin());
    plain.types.erase(plain.types.begin() + 1, plain.types.end());
    std::string none;
    write_rust_enum_checks(none, plain, RustEnumChecks(plain));
    EXPECT_EQ(none, "");
}

// After `block_start` in `text`, `check` comes before `after`.
void expect_between(const std::string& text, std::string_view block_start, std::string_view check,
                    std::string_view after) {
    // The check and the later use are both searched from block_start, and the first occurrence of
    // each after it counts. An ASSERT inside this void helper ends only the helper, not the test.
    const std::size_t start = text.find(block_start);
    ASSERT_NE(start, std::string::npos) << block_start;
    const std::size_t at = text.find(check, start);
    ASSERT_NE(at, std::string::npos) << check << "\n" << text.substr(start, 3000);
    const std::size_t use = text.find(after, start);
    ASSERT_NE(use, std::string::npos) << after;
    EXPECT_LT(at, use) << check;
}

TEST(RustEnumChecks, EveryPlaceThatTakesTheOtherSidesBytesChecksThemFirst) {
    const Ir ir = enum_model();
    std::vector<GeneratedFile> host;
    // has_value marks a successful generation; the files land in the vector passed in.
    ASSERT_TRUE(rust_generate_host(ir, host).has_value());
    std::vector<GeneratedFile> guest;
    ASSERT_TRUE(rust_generate_guest(ir, guest).has_value());

    // Results of the host's callers, before the slot is taken as the type.
    const std::string callers = file_text(host, "host/host_callers.rs");
    // The check runs on the raw slot while it is still uninitialised memory to Rust. Only after it
    // passes is the slot taken as an Outer with assume_init.
    expect_between(callers, "pub fn get(", R"(        if let Some(message) = unsafe { quillmar_undeclared_Outer(out_val.as_ptr()) } {
            return Err(ContractError { code: AbiErrorCode::Generic, message: "get: result".to_owned() + &message });
        })",
                   "out_val.assume_init()");
    expect_between(callers, "pub fn pick(", "quillmar_undeclared_Level(out_val.as_ptr())", "out_val.assume_init()");
    // The search is cut at the first "\n    }\n", the end of the method at its indentation, so a
    // check belonging to a later method is not counted.
    const std::string plain_method = callers.substr(callers.find("pub fn plain("), 4000);
    EXPECT_EQ(plain_method.substr(0, plain_method.find("\n    }\n")).find("quillmar_undeclared"), std::string::npos);

    // Arguments of the host's thunks, before a reference to them is made.
    const std::string factories = file_text(host, "host/interface_factories.rs");
    // The factories define quillmar_message_view, which turns the String built from a check's
    // message into the StringView an AbiError carries.
    EXPECT_NE(factories.find("fn quillmar_message_view(message: String) -> StringView {"), std::string::npos);
    // A single argument is read straight from args, so the check comes before the reference o is
    // made from the same pointer.
    expect_between(factories, "fn host_logger_put_thunk(",
                   R"(            if let Some(message) = unsafe { quillmar_undeclared_Outer(args as *const Outer) } {
                return AbiError { code: AbiErrorCode::Generic as u32, message: quillmar_message_view("put: argument o".to_owned() + &message) };
            })",
                   "let o: &Outer = unsafe { &*(args as *const Outer) };");
    // With several arguments, the Level field is reached by a raw pointer into the packed struct
    // before any reference to that struct exists.
    expect_between(factories, "fn host_logger_both_thunk(",
                   "quillmar_undeclared_Level(&raw const (*(args as *const HostLoggerBothArgs)).l)",
                   "let packed: &HostLoggerBothArgs");
    // The plain thunk's first 1200 characters must hold no check call, since Plain needs none.
    const std::string plain_thunk = factories.substr(factories.find("fn host_logger_plain_thunk("), 1200);
    EXPECT_EQ(plain_thunk.find("quillmar_undeclared"), std::string::npos) << plain_thunk;

    // Arguments of the guest's ABI wrappers, before the implementation runs.
    const std::string interfaces = file_text(guest, "guest/interfaces.rs");
    // The guest wrapper refuses a bad Outer before the implementation is called, turning the
    // message into an ABI error through plugin_error_to_abi_error.
    expect_between(interfaces, "fn math_calc_get_abi(",
                   R"(        if let Some(message) = unsafe { quillmar_undeclared_Outer(args as *const Outer) } {
            return plugin_error_to_abi_error(state.host, GuestError { code: AbiErrorCode::Generic, message: "get: argument o".to_owned() + &message });
        })",
                   "impl_ref.get(");
    expect_between(interfaces, "fn math_calc_pick_abi(",
                   "quillmar_undeclared_Level(&raw const (*(args as *const MathCalcContractPickArgs)).l)",
                   "let packed: &MathCalcContractPickArgs");

    // Results of the guest's host-contract callers.
    const std::string host_callers = file_text(guest, "guest/host_contract_callers.rs");
    // The guest's callers of host functions check the host's result the same way as the host's own
    // callers, with HostContractError as the error type.
    expect_between(host_callers, "pub fn put(", R"(        if let Some(message) = unsafe { quillmar_undeclared_Level(out_val.as_ptr()) } {
            return Err(HostContractError { code: AbiErrorCode::Generic, message: "put: result".to_owned() + &message });
        })",
                   "out_val.assume_init()");
}

// A bool alone, in a record of bools only (Flag) and two records down beside
// an enum (Panel holds Lamp, which holds Flag and Level); the contract is
// also a dependency of the bundle, so the guest has a peer caller of it.
Ir bool_model() {
    // Built on enum_model, so Level still needs its check. Flag holds only a bool, Lamp holds Flag
    // and Level, and Panel holds Lamp one level further down.
    Ir ir = enum_model();
    ir.types.push_back(IrTypeDef{"Flag", {{"on", prim(Primitive::Bool)}}});
    ir.types.push_back(IrTypeDef{"Lamp", {{"flag", named("Flag")}, {"lvl", named("Level")}}});
    ir.types.push_back(IrTypeDef{"Panel", {{"n", prim(Primitive::U8)}, {"lamp", named("Lamp")}}});
    // Ids 3 and 4 follow the 0 to 2 already used by enum_model's functions.
    ir.plugin_contracts[0].functions.push_back(fn("flip", {{"b", prim(Primitive::Bool)}}, prim(Primitive::Bool), 3));
    ir.plugin_contracts[0].functions.push_back(
        fn("light", {{"n", prim(Primitive::U32)}, {"p", named("Panel")}}, named("Panel"), 4));
    ir.host_contracts[0].functions.push_back(fn("mute", {{"b", prim(Primitive::Bool)}}, prim(Primitive::Bool), 3));
    ir.host_contracts[0].functions.push_back(
        fn("light", {{"quiet", prim(Primitive::Bool)}, {"p", named("Panel")}}, named("Flag"), 4));
    IrBundle b;
    b.name = "calc-bundle";
    b.loader = "native";
    b.plugins = {IrPlugin{"calc", {"math.calc@1.2"}, {}}};
    b.file.value = std::string("libcalc.so");
    // The dependency on math.calc is what gives the guest the peer_callers.rs file checked in the
    // next test.
    b.dependencies = {IrDependency{IrDependency::Contract{"math.calc", ir.plugin_contracts[0].id, 1}}};
    ir.bundle = b;
    return ir;
}

TEST(RustEnumChecks, BoolsAndTheRecordsHoldingThemAreChecked) {
    const Ir ir = bool_model();
    const RustEnumChecks checks(ir);
    // A bool itself, and every record holding one at any depth, needs a check. Plain, which holds
    // neither a bool nor a checked enum, still needs none.
    for (const TypeRef& ty : {prim(Primitive::Bool), named("Flag"), named("Lamp"), named("Panel")}) {
        EXPECT_TRUE(checks.needed(ty)) << (ty.is_named() ? ty.name() : "bool");
    }
    EXPECT_FALSE(checks.needed(prim(Primitive::U8)));
    EXPECT_FALSE(checks.needed(named("Plain")));

    std::string out;
    // The bool check is matched with an R"rs( delimiter because its text contains the sequence )"
    // that would end a plain R"( literal early.
    write_rust_enum_checks(out, ir, checks);
    // The byte is read as a u8; only 0 and 1 pass.
    EXPECT_NE(out.find(R"rs(pub(crate) unsafe fn quillmar_invalid_bool(ptr: *const bool) -> Option<String> {
    // SAFETY: ptr points to an initialised byte per the caller; it is read as a
    // u8, of which every bit pattern is a value.
    let val: u8 = unsafe { *(ptr as *const u8) };
    if val <= 1 {
        return None;
    }
    Some(" holds ".to_owned() + &quillmar_decimal(u64::from(val)) + ", which is not a `bool` (0 or 1)")
}
)rs"),
              std::string::npos)
        << out;
    // Records go into bool fields and records holding one alike, and say which
    // they check.
    EXPECT_NE(out.find(R"(/// Whether the bytes at `ptr` are a `Lamp`: None when every enum in them holds
/// a declared variant and every bool is 0 or 1, else the path and value (and
/// enum) of the first that is not (its path begins with "." and a field name).)"),
              std::string::npos);
    // Lamp checks its fields in declaration order, flag through Flag's check and lvl through
    // Level's check. Each failure is prefixed with its field path, so a bad bool reads ".flag.on
    // holds ...".
    EXPECT_NE(out.find(R"(pub(crate) unsafe fn quillmar_undeclared_Lamp(ptr: *const Lamp) -> Option<String> {
    // SAFETY: ptr points to the bytes of a Lamp per the caller; each field checked
    // is reached through a raw pointer, without a reference to it.
    if let Some(message) = unsafe { quillmar_undeclared_Flag(&raw const (*ptr).flag) } {
        return Some(".flag".to_owned() + &message);
    }
    if let Some(message) = unsafe { quillmar_undeclared_Level(&raw const (*ptr).lvl) } {
        return Some(".lvl".to_owned() + &message);
    }
    None
}
)"),
              std::string::npos)
        << out;
    // Flag holds no enum, so its doc comment speaks only of bools and leaves out the enum from
    // what it reports.
    EXPECT_NE(out.find(R"(/// Whether the bytes at `ptr` are a `Flag`: None when every bool in them is 0 or 1,
/// else the path and value of the first that is not (its path begins with "." and a field name).)"),
              std::string::npos);
    // A bool field is checked directly with quillmar_invalid_bool, not through a record check.
    EXPECT_NE(out.find("    if let Some(message) = unsafe { quillmar_invalid_bool(&raw const (*ptr).on) } {\n"
                       "        return Some(\".on\".to_owned() + &message);\n"),
              std::string::npos);

    // A bool without a checked enum still brings the number formatter it uses;
    // a model without a bool has no bool check.
    Ir bools_only;
    // A model with a bool and no checked enum must still emit quillmar_decimal, because the bool
    // message formats the bad value with it.
    bools_only.types = {IrTypeDef{"Flag", {{"on", prim(Primitive::Bool)}}}};
    std::string alone;
    write_rust_enum_checks(alone, bools_only, RustEnumChecks(bools_only));
    EXPECT_NE(alone.find("fn quillmar_decimal("), std::string::npos);
    EXPECT_NE(alone.find("fn quillmar_invalid_bool("), std::string::npos);
    std::string enums_only;
    // enum_model holds no bool, so no bool check is emitted for it.
    write_rust_enum_checks(enums_only, enum_model(), RustEnumChecks(enum_model()));
    EXPECT_EQ(enums_only.find("quillmar_invalid_bool"), std::string::npos);
}

TEST(RustEnumChecks, EveryPlaceThatTakesTheOtherSidesBoolsChecksThemFirst) {
    const Ir ir = bool_model();
    std::vector<GeneratedFile> host;
    ASSERT_TRUE(rust_generate_host(ir, host).has_value());
    std::vector<GeneratedFile> guest;
    ASSERT_TRUE(rust_generate_guest(ir, guest).has_value());

    // Results of the host's callers and of the guest's peer callers.
    const std::string callers = file_text(host, "host/host_callers.rs");
    // The SAFETY text names only bools here because flip returns a bare bool.
    expect_between(callers, "pub fn flip(", R"(        // SAFETY: the call succeeded, so out_val holds the bytes of the bool the callee
        // wrote; the check reads its bools as bytes and takes none as a Rust value.
        if let Some(message) = unsafe { quillmar_invalid_bool(out_val.as_ptr()) } {
            return Err(ContractError { code: AbiErrorCode::Generic, message: "flip: result".to_owned() + &message });
        })",
                   "out_val.assume_init()");
    // Panel holds both a bool (via Flag) and an enum (via Level), so the SAFETY text names both
    // kinds.
    expect_between(callers, "pub fn light(",
                   "the check reads its enums as their repr, its bools as bytes, and takes none as a Rust value.\n"
                   "        if let Some(message) = unsafe { quillmar_undeclared_Panel(out_val.as_ptr()) } {",
                   "out_val.assume_init()");
    // Peer callers, which exist here because of the bundle's dependency, check results with
    // PeerCallError as their error type.
    const std::string peers = file_text(guest, "guest/peer_callers.rs");
    expect_between(peers, "pub fn flip(", R"(        if let Some(message) = unsafe { quillmar_invalid_bool(out_val.as_ptr()) } {
            return Err(PeerCallError { code: AbiErrorCode::Generic, message: "flip: result".to_owned() + &message });
        })",
                   "out_val.assume_init()");

    // Arguments of the host's thunks, alone and packed.
    const std::string factories = file_text(host, "host/interface_factories.rs");
    // A lone bool argument is checked through the args pointer before it is copied out as a Rust
    // bool.
    expect_between(factories, "fn host_logger_mute_thunk(",
                   R"(            // the check reads its bools as bytes and takes none as a Rust value.
            if let Some(message) = unsafe { quillmar_invalid_bool(args as *const bool) } {
                return AbiError { code: AbiErrorCode::Generic as u32, message: quillmar_message_view("mute: argument b".to_owned() + &message) };
            })",
                   "let b: bool = unsafe { *(args as *const bool) };");
    // light has two parameters, so both quiet and p are checked through the packed args struct
    // before the packed reference is made.
    expect_between(factories, "fn host_logger_light_thunk(",
                   "quillmar_invalid_bool(&raw const (*(args as *const HostLoggerLightArgs)).quiet)",
                   "let packed: &HostLoggerLightArgs");
    expect_between(factories, "fn host_logger_light_thunk(",
                   "quillmar_undeclared_Panel(&raw const (*(args as *const HostLoggerLightArgs)).p)",
                   "let packed: &HostLoggerLightArgs");

    // Arguments of the guest's ABI wrappers.
    const std::string interfaces = file_text(guest, "guest/interfaces.rs");
    // With the bundle's plug-in named calc, guest wrappers are named after it (calc_flip_abi),
    // unlike the math_calc_ names enum_model gives without a bundle.
    expect_between(interfaces, "fn calc_flip_abi(",
                   R"(        if let Some(message) = unsafe { quillmar_invalid_bool(args as *const bool) } {
            return plugin_error_to_abi_error(state.host, GuestError { code: AbiErrorCode::Generic, message: "flip: argument b".to_owned() + &message });
        })",
                   "impl_ref.flip(");
    expect_between(interfaces, "fn calc_light_abi(",
                   "quillmar_undeclared_Panel(&raw const (*(args as *const MathCalcContractLightArgs)).p)",
                   "let packed: &MathCalcContractLightArgs");

    // Results of the guest's host-contract callers.
    const std::string host_callers = file_text(guest, "guest/host_contract_callers.rs");
    expect_between(host_callers, "pub fn mute(", R"(        if let Some(message) = unsafe { quillmar_invalid_bool(out_val.as_ptr()) } {
            return Err(HostContractError { code: AbiErrorCode::Generic, message: "mute: result".to_owned() + &message });
        })",
                   "out_val.assume_init()");
    // The host's light returns Flag, so the guest's caller checks the result with Flag's record
    // check.
    expect_between(host_callers, "pub fn light(", "quillmar_undeclared_Flag(out_val.as_ptr())", "out_val.assume_init()");
}

// Views a Rust implementation returns: Card holds one two records down, Loose
// holds one but no function returns it; Plain holds none.
Ir sent_view_model() {
    // Label holds a StringView. Card holds Label and a Buffer and is returned by both contracts.
    // Loose holds a Buffer but is only taken as a parameter, and Plain holds no view.
    Ir ir;
    ir.types = {IrTypeDef{"Label", {{"n", prim(Primitive::U8)}, {"text", special(SpecialType::StringView)}}},
                IrTypeDef{"Card", {{"id", prim(Primitive::U32)}, {"label", named("Label")}, {"data", special(SpecialType::Buffer)}}},
                IrTypeDef{"Loose", {{"data", special(SpecialType::Buffer)}}},
                IrTypeDef{"Plain", {{"x", prim(Primitive::U32)}}}};
    IrContract c = calc_contract();
    c.functions = {fn("card", {{"l", named("Loose")}}, named("Card"), 0),
                   fn("name", {}, special(SpecialType::StringView), 1),
                   fn("bytes", {}, special(SpecialType::Buffer), 2),
                   fn("plain", {}, named("Plain"), 3)};
    ir.plugin_contracts = {c};
    IrHostContract h = logger_contract();
    h.functions = {fn("card", {}, named("Card"), 0), fn("name", {}, special(SpecialType::StringView), 1)};
    ir.host_contracts = {h};
    return ir;
}

TEST(RustEnumChecks, EveryViewARustImplementationSendsIsCheckedFirst) {
    const Ir ir = sent_view_model();
    const RustEnumChecks checks(ir);
    // sent_view_check is true for Card, which a function returns, and for Label, which Card holds.
    // Loose is false because no function returns it.
    for (const char* name : {"Card", "Label"}) EXPECT_TRUE(checks.sent_view_check(named(name))) << name;
    for (const char* name : {"Loose", "Plain"}) EXPECT_FALSE(checks.sent_view_check(named(name))) << name;

    std::vector<GeneratedFile> host;
    ASSERT_TRUE(rust_generate_host(ir, host).has_value());
    std::vector<GeneratedFile> guest;
    ASSERT_TRUE(rust_generate_guest(ir, guest).has_value());
    // Host and guest emit the same null-view checks in their types.rs. A view passes when its
    // pointer is non-null or its length is zero, and Label's check reaches Card through the label
    // field.
    for (const std::string& types : {file_text(host, "host/types.rs"), file_text(guest, "guest/types.rs")}) {
        EXPECT_NE(types.find(R"(pub(crate) fn quillmar_null_view_Card(val: &Card) -> Option<String> {
    if let Some(message) = quillmar_null_view_Label(&val.label) {
        return Some(".label".to_owned() + &message);
    }
    if val.data.ptr.is_null() && val.data.len != 0 {
        return Some(".data is a null pointer with a non-zero length".to_owned());
    }
    None
}
)"),
                  std::string::npos)
            << types;
        EXPECT_NE(types.find("if val.text.ptr.is_null() && val.text.len != 0 {"), std::string::npos);
        EXPECT_EQ(types.find("quillmar_null_view_Loose"), std::string::npos);
    }

    // A plug-in's wrapper, before it writes the result: a record, a string, bytes.
    const std::string interfaces = file_text(guest, "guest/interfaces.rs");
    // A null view in a result is refused with InvalidPointer rather than Generic, and the error
    // returns before core::ptr::write, so out is left unwritten.
    expect_between(interfaces, "fn math_calc_card_abi(", R"(            Ok(val) => {
                // The result goes to the other side, which reads the bytes a view names: a
                // view with a null pointer and a length is refused, and nothing is written.
                if let Some(message) = quillmar_null_view_Card(&val) {
                    return plugin_error_to_abi_error(state.host, GuestError { code: AbiErrorCode::InvalidPointer, message: "card: result".to_owned() + &message });
                })",
                   "core::ptr::write(out as *mut Card, val)");
    // A bare StringView or Buffer result is checked inline, with its message taken from a static
    // byte string.
    expect_between(interfaces, "fn math_calc_name_abi(", R"(                if val.ptr.is_null() && val.len != 0 {
                    return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: string_view_from_static(b"name: result is a null pointer with a non-zero length") };
                })",
                   "core::ptr::write(out as *mut StringView, val)");
    expect_between(interfaces, "fn math_calc_bytes_abi(", "b\"bytes: result is a null pointer with a non-zero length\"",
                   "core::ptr::write(out as *mut Buffer, val)");
    // Plain holds no view, so its wrapper's first 2500 characters hold no result check.
    const std::string plain = interfaces.substr(interfaces.find("fn math_calc_plain_abi("), 2500);
    EXPECT_EQ(plain.find("The result goes to the other side"), std::string::npos) << plain;

    // A host's thunk: the record it returns; a String it lends whole needs none.
    const std::string factories = file_text(host, "host/interface_factories.rs");
    EXPECT_NE(factories.find("fn quillmar_message_view(message: String) -> StringView {"), std::string::npos);
    // A host thunk returning Card runs the same null-view check before writing the result to out.
    expect_between(factories, "fn host_logger_card_thunk(", R"(            if let Some(message) = quillmar_null_view_Card(&result) {
                return AbiError { code: AbiErrorCode::InvalidPointer as u32, message: quillmar_message_view("card: result".to_owned() + &message) };
            })",
                   "core::ptr::write(out as *mut Card, result)");
    // The name thunk returns a StringView it builds by lending a whole String, so it emits no
    // null-view check.
    const std::string name = factories.substr(factories.find("fn host_logger_name_thunk("), 2500);
    EXPECT_EQ(name.find("The result goes to the other side"), std::string::npos) << name;
}

}  // namespace
}  // namespace quill
