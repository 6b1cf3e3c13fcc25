// Rust type forms, enum/record/pack declarations and host/types.rs.
#include <gtest/gtest.h>

#include <string>

#include "generators/rust/rust_common.hpp"
#include "generators/rust/rust_generator.hpp"
#include "host_fixture.hpp"

namespace quill {
namespace {

using namespace rust_test;

// Finds a file by exact path with a linear search. On a miss it records a non-fatal failure and
// returns an empty string, so the caller's own comparison also fails instead of the test stopping.
std::string file_text(const std::vector<GeneratedFile>& files, std::string_view path) {
    for (const GeneratedFile& f : files) {
        if (f.path == path) return f.content;
    }
    ADD_FAILURE() << "no generated file " << path;
    return {};
}

// Each type has three spellings: the ABI form, the borrowed form and the owned form. Primitives,
// Ptr and Void read the same in all three. StringView and Buffer turn into &str and &[u8] when
// borrowed, and into String and Vec<u8> when owned. A named type only gains a leading & when
// borrowed.
TEST(RustHostTypes, TypeFormsFollowTheirPosition) {
    struct Case {
        TypeRef ty;
        const char* abi;
        const char* borrowed;
        const char* owned;
    };
    const Case cases[] = {
        {prim(Primitive::U8), "u8", "u8", "u8"},
        {prim(Primitive::I64), "i64", "i64", "i64"},
        {prim(Primitive::F32), "f32", "f32", "f32"},
        {prim(Primitive::Bool), "bool", "bool", "bool"},
        {special(SpecialType::StringView), "StringView", "&str", "String"},
        {special(SpecialType::Buffer), "Buffer", "&[u8]", "Vec<u8>"},
        {special(SpecialType::Ptr), "*mut ()", "*mut ()", "*mut ()"},
        {special(SpecialType::Void), "()", "()", "()"},
        {named("Point"), "Point", "&Point", "Point"},
        {named("FileMode"), "FileMode", "&FileMode", "FileMode"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rust_abi_type(c.ty), c.abi);
        EXPECT_EQ(rust_borrowed_type(c.ty), c.borrowed);
        EXPECT_EQ(rust_owned_type(c.ty), c.owned);
    }
    // Covers the two reprs that the enum fixtures do not use.
    EXPECT_EQ(rust_repr_name(EnumRepr::U16), "u16");
    EXPECT_EQ(rust_repr_name(EnumRepr::U64), "u64");
}

// Mix combines two variants and Own refers to itself. Each bare variant name becomes Self::Name
// followed by a cast to the repr ("as u8"), while the spacing of the source text is kept, so
// "Red|Blue" stays without blanks.
TEST(RustHostTypes, PlainEnumRewritesReferencesToItsOwnVariants) {
    IrEnum e = color_enum();
    e.variants.push_back({"Mix", "Red|Blue"});
    e.variants.push_back({"Own", "Own"});
    std::string out;
    write_rust_enum(out, e);
    EXPECT_EQ(out,
              "/// Enum `Color` (repr u8)\n"
              "#[repr(u8)]\n"
              "#[derive(Debug, Clone, Copy, PartialEq, Eq)]\n"
              "pub enum Color {\n"
              "    Red = 0,\n"
              "    Green = 1,\n"
              "    Blue = Self::Green as u8 + 1,\n"
              "    Mix = Self::Red as u8|Self::Blue as u8,\n"
              "    Own = Self::Own as u8,\n"
              "}\n"
              "\n");
}

// Inside the module the type is an alias of the repr. Constants are upper-cased, and a reference
// inside a value names the upper-case constant directly, with no Self:: and no cast. The trailing
// pub use keeps FileMode reachable at file level.
TEST(RustHostTypes, BitflagEnumIsAModuleWithUpperCaseConstants) {
    std::string out;
    write_rust_enum(out, file_mode_enum());
    EXPECT_EQ(out,
              "/// Bitflag enum `FileMode` (repr u32)\n"
              "pub mod file_mode {\n"
              "    pub type FileMode = u32;\n"
              "    pub const READ: FileMode = 1;\n"
              "    pub const WRITE: FileMode = 2;\n"
              "    pub const ALL: FileMode = READ | WRITE;\n"
              "}\n"
              "pub use file_mode::FileMode;\n"
              "\n");
}

// An underscore goes before every upper-case letter except the first, and then everything is
// lower-cased. An acronym therefore gets one underscore per letter, as in HTTPFlags giving
// h_t_t_p_flags, and non-ASCII letters such as Ä and Ö are treated the same way.
TEST(RustHostTypes, BitflagModuleNames) {
    EXPECT_EQ(rust_bitflag_module_name("FileMode"), "file_mode");
    EXPECT_EQ(rust_bitflag_module_name("HTTPFlags"), "h_t_t_p_flags");
    EXPECT_EQ(rust_bitflag_module_name("ABC"), "a_b_c");
    EXPECT_EQ(rust_bitflag_module_name("flags"), "flags");
    EXPECT_EQ(rust_bitflag_module_name("ÄÖx"), "ä_öx");
}

// A module shares the type namespace of types.rs: a lower-case bitflag enum
// would give a module and a type of one name, and a record type or another
// module may already hold the snake-case name.
TEST(RustHostTypes, BitflagModuleNamesAvoidEveryTypeOfTheFile) {
    // The bitflag version would name its module like its own type, so it takes version_. For
    // FileMode, file_mode is taken by the record and file_mode_ by a plain enum, so it goes one
    // step further. The result lines up with ir.enums, with an empty string for each non-bitflag
    // enum.
    Ir ir;
    ir.enums = {IrEnum{"version", {{"a", "1"}}, true, EnumRepr::U32}, file_mode_enum(), color_enum(),
                IrEnum{"file_mode_", {{"b", "2"}}, false, EnumRepr::U8}};
    ir.types = {IrTypeDef{"file_mode", {{"x", prim(Primitive::U8)}}}};
    EXPECT_EQ(rust_bitflag_module_names(ir), (std::vector<std::string>{"version_", "file_mode__", "", ""}));
    std::string out;
    write_rust_type_declarations(out, ir);
    // The alias inside the module keeps the enum's own lower-case name; only the module is
    // renamed.
    EXPECT_NE(out.find("pub mod version_ {\n    pub type version = u32;\n"), std::string::npos);
    EXPECT_NE(out.find("pub use version_::version;\n"), std::string::npos);
    EXPECT_NE(out.find("pub use file_mode__::FileMode;\n"), std::string::npos);
}

// A declared type named like something the bindings write without a path
// (a std item, a primitive, a crate, an imported runtime item) would shadow
// it in every file that glob-imports types.rs; it takes a trailing "_", and
// so does such a name already ending in "_", so Vec and Vec_ stay apart.
TEST(RustHostTypes, TypeNamesTheBindingsUseGetATrailingUnderscore) {
    // Escaped names cover std items, primitives, crates, runtime items such as StringView and
    // Version, and prelude traits. A name that already ends in one underscore still gains another.
    const std::pair<const char*, const char*> cases[] = {
        {"Vec", "Vec_"},       {"Vec_", "Vec__"},   {"Result", "Result_"}, {"Option", "Option_"},
        {"String", "String_"}, {"Box", "Box_"},     {"Ok", "Ok_"},         {"u8", "u8_"},
        {"str", "str_"},       {"core", "core_"},   {"std", "std_"},       {"StringView", "StringView_"},
        {"Version", "Version_"}, {"c_void", "c_void_"}, {"Send", "Send_"},
        // Ordinary names, and names that only look alike, are kept.
        {"Point", "Point"},    {"vec", "vec"},      {"Vector", "Vector"},  {"Result2", "Result2"},
        {"_Vec", "_Vec"},      {"M", "M"},          {"Is", "Is"},
    };
    // Each name is checked both directly and through all three type forms of a named reference, so
    // the escape reaches every place a type is spelled.
    for (const auto& [name, rust] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rust_type_name(name), rust);
        EXPECT_EQ(rust_abi_type(named(name)), rust);
        EXPECT_EQ(rust_borrowed_type(named(name)), std::string("&") + rust);
        EXPECT_EQ(rust_owned_type(named(name)), rust);
    }
    // Result and Core are bitflags, Option has two variants with the value 1, Ok has no variants,
    // and the record Vec has a field that refers to Result. Each of these takes a different
    // declaration path.
    Ir ir;
    ir.enums = {IrEnum{"Result", {{"Good", "1"}}, true, EnumRepr::U64}, IrEnum{"Core", {{"Bit", "1"}}, true, EnumRepr::U8},
                IrEnum{"Option", {{"On", "1"}, {"Yes", "1"}}, false, EnumRepr::U8}, IrEnum{"Ok", {}, false, EnumRepr::U16}};
    ir.types = {IrTypeDef{"Vec", {{"r", named("Result")}}}};
    std::string out;
    write_rust_type_declarations(out, ir);
    // Only the type is escaped here: the module name result does not clash, so it keeps its
    // snake-case form.
    EXPECT_NE(out.find("/// Bitflag enum `Result` (repr u64)\npub mod result {\n    pub type Result_ = u64;\n"
                       "    pub const GOOD: Result_ = 1;\n}\npub use result::Result_;\n"),
              std::string::npos)
        << out;
    // The module of a bitflag enum named Core would hide the crate `core`.
    EXPECT_NE(out.find("pub mod core_ {\n    pub type Core = u8;\n"), std::string::npos) << out;
    // Yes repeats the value of On, so it becomes an alias constant inside an impl of the escaped
    // type.
    EXPECT_NE(out.find("pub enum Option_ {\n"), std::string::npos) << out;
    EXPECT_NE(out.find("impl Option_ {\n    pub const Yes: Option_ = Option_::On;\n"), std::string::npos) << out;
    // An enum without variants is written as a tuple struct, and that struct carries the escaped
    // name.
    EXPECT_NE(out.find("pub struct Ok_(pub u16);\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/// User-defined type `Vec`\n#[repr(C)]\n#[derive(Debug, Clone, Copy)]\npub struct Vec_ {\n"
                       "    pub r: Result_,\n}\n"),
              std::string::npos)
        << out;
}

// Rust refuses a binding named like a variant of its own enum type, and one
// named like a tuple struct in scope (an enum without variants). The
// parameter or the enum takes a trailing "_" there, and nowhere else.
TEST(RustHostTypes, NamesThatMeetGeneratedBindingsGetATrailingUnderscore) {
    // The first parameter of f, label, meets the Count variant label. Its first escape, label_, is
    // also a variant, so it must go one step further. dup has the same value as label and so is
    // only an alias constant, not a variant.
    Ir ir;
    ir.enums = {IrEnum{"Count", {{"label", "1"}, {"label_", "2"}, {"dup", "1"}}, false, EnumRepr::U16},
                IrEnum{"Mask", {{"bits", "1"}}, true, EnumRepr::U8},
                IrEnum{"args", {}, false, EnumRepr::U8},      // a local of every body
                IrEnum{"args_", {}, false, EnumRepr::U8},     // taken by the escaped one
                IrEnum{"x", {}, false, EnumRepr::U32},        // a parameter
                IrEnum{"n_val", {}, false, EnumRepr::U8},     // the copy of parameter n
                IrEnum{"quiet", {}, false, EnumRepr::U8},     // meets nothing
                IrEnum{"Ok", {}, false, EnumRepr::U8}};       // Ok_ in Rust, met by the escaped parameter Ok
    ir.enums.push_back(IrEnum{"Outcome", {{"result", "1"}, {"result_", "2"}, {"val", "4"}, {"out_val", "result|val"}},
                              false, EnumRepr::U8});
    ir.enums.push_back(IrEnum{"Unreturned", {{"val", "1"}}, false, EnumRepr::U8});
    // The record's fields refer to two of the enums, so they show whether references follow a
    // renamed enum.
    ir.types = {IrTypeDef{"Holder", {{"a", named("args")}, {"c", named("Count")}}}};
    IrContract c = rust_test::calc_contract();
    c.functions = {fn("f",
                      {{"label", named("Count")}, {"dup", named("Count")}, {"bits", named("Mask")},
                       {"x", named("x")}, {"n", prim(Primitive::U8)}, {"Other", named("Count")}, {"Ok", prim(Primitive::U8)}},
                      named("args"), 0)};
    ir.plugin_contracts = {c};
    IrHostContract h = rust_test::logger_contract();
    h.functions = {fn("g", {{"label", named("Count")}}, named("n_val"), 0),
                   fn("h", {{"val", named("Outcome")}}, named("Outcome"), 1)};
    ir.host_contracts = {h};

    // Returns a renamed copy of the model; the assertions that follow read only the copy.
    const Ir named_ir = rust_bindings_ir(ir);
    std::vector<std::string> params;
    for (const IrParam& p : named_ir.plugin_contracts[0].functions[0].params) params.push_back(p.name);
    // label_ is a variant too; dup is only an alias constant; a bitflag
    // enum has no variants; Ok is escaped by the bodies themselves.
    EXPECT_EQ(params, (std::vector<std::string>{"label__", "dup", "bits", "x", "n", "Other", "Ok"}));
    // Host functions are renamed in the same way as plugin functions.
    EXPECT_EQ(named_ir.host_contracts[0].functions[0].params[0].name, "label__");
    std::vector<std::string> enums;
    for (const IrEnum& e : named_ir.enums) enums.push_back(e.name);
    // Here the enum is renamed instead of the parameter. args takes two underscores because the
    // declared args_ already holds one. x and n_val each take one underscore, while quiet meets
    // nothing and stays as it is.
    EXPECT_EQ(enums, (std::vector<std::string>{"Count", "Mask", "args__", "args_", "x_", "n_val_", "quiet", "Ok_",
                                               "Outcome", "Unreturned"}));
    // A returned enum's variants named like the locals that hold the
    // result; its values follow. An enum no function returns keeps them.
    const IrEnum& outcome = named_ir.enums[8];
    // The variant result escapes past the existing variant result_. The variants val and out_val
    // each take a single underscore, and the reference text result|val is rewritten to the new
    // names.
    EXPECT_EQ(outcome.variants[0].name, "result__");
    EXPECT_EQ(outcome.variants[1].name, "result_");
    EXPECT_EQ(outcome.variants[2].name, "val_");
    EXPECT_EQ(outcome.variants[3].name, "out_val_");
    EXPECT_EQ(outcome.variants[3].value, "result__|val_");
    EXPECT_EQ(named_ir.enums[9].variants[0].name, "val");
    // The parameter val of type Outcome no longer meets a variant.
    EXPECT_EQ(named_ir.host_contracts[0].functions[1].params[0].name, "val");
    // Every reference follows its enum.
    EXPECT_EQ(named_ir.types[0].fields[0].ty, named("args__"));
    EXPECT_EQ(named_ir.types[0].fields[1].ty, named("Count"));
    EXPECT_EQ(named_ir.plugin_contracts[0].functions[0].params[3].ty, named("x_"));
    EXPECT_EQ(named_ir.plugin_contracts[0].functions[0].ret, named("args__"));
    EXPECT_EQ(named_ir.host_contracts[0].functions[0].ret, named("n_val_"));

    // Declared types named like the types generated for the contracts.
    Ir generated;
    // The generated names come from the contract name math.calc plus a suffix, and from the
    // function add_two plus Args. A declared type with one of these names gains an underscore.
    // MathCalcContract then meets the declared MathCalcContract_ and takes two underscores, while
    // MathCalcContract_ itself is kept.
    generated.types = {IrTypeDef{"MathCalcContract", {{"a", prim(Primitive::U8)}}},
                       IrTypeDef{"MathCalcContractAddTwoArgs", {{"h", named("HostLogger")}}},
                       IrTypeDef{"MathCalcContract_", {{"a", prim(Primitive::U8)}}}};
    generated.enums = {IrEnum{"HostLogger", {{"A", "1"}}, false, EnumRepr::U8},
                       IrEnum{"MathCalcGuestContract", {{"A", "1"}}, false, EnumRepr::U8},
                       IrEnum{"HostLoggerCaller", {}, false, EnumRepr::U8},
                       IrEnum{"MathCalcContractPluginState", {}, false, EnumRepr::U8},
                       IrEnum{"MathCalcContractPeer", {}, false, EnumRepr::U8},
                       IrEnum{"MathCalcContractPingArgs", {}, false, EnumRepr::U8}};  // ping has no pack
    generated.plugin_contracts = {rust_test::calc_contract()};
    generated.host_contracts = {rust_test::logger_contract()};
    const Ir renamed = rust_bindings_ir(generated);
    EXPECT_EQ(renamed.types[0].name, "MathCalcContract__");
    EXPECT_EQ(renamed.types[1].name, "MathCalcContractAddTwoArgs_");
    // The field still refers to the enum HostLogger, which was renamed to HostLogger_ because it
    // clashes with a generated name.
    EXPECT_EQ(renamed.types[1].fields[0].ty, named("HostLogger_"));
    EXPECT_EQ(renamed.types[2].name, "MathCalcContract_");
    std::vector<std::string> generated_enums;
    for (const IrEnum& e : renamed.enums) generated_enums.push_back(e.name);
    EXPECT_EQ(generated_enums, (std::vector<std::string>{"HostLogger_", "MathCalcGuestContract_", "HostLoggerCaller_",
                                                         "MathCalcContractPluginState_", "MathCalcContractPeer_",
                                                         "MathCalcContractPingArgs"}));

    // A model without such names is kept as it is.
    Ir plain;
    plain.enums = {color_enum(), IrEnum{"Nothing", {}, false, EnumRepr::U16}};
    plain.plugin_contracts = {rust_test::calc_contract()};
    plain.host_contracts = {rust_test::logger_contract()};
    const Ir kept = rust_bindings_ir(plain);
    EXPECT_EQ(kept.enums[1].name, "Nothing");
    for (std::size_t i = 0; i < plain.plugin_contracts[0].functions.size(); ++i) {
        const std::vector<IrParam>& before = plain.plugin_contracts[0].functions[i].params;
        const std::vector<IrParam>& after = kept.plugin_contracts[0].functions[i].params;
        // Stops before the name loop if the list length changed, so the test never indexes past
        // the end of the list.
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t j = 0; j < before.size(); ++j) EXPECT_EQ(after[j].name, before[j].name);
    }
}

// Only a whole, case-sensitive identifier that exactly names a variant is rewritten. A cast
// followed directly by << is wrapped in parentheses, because Rust would read the "<" after a cast
// type as the start of generic arguments. Green_ is not a variant, so it is left alone.
TEST(RustHostTypes, ValueRewritingTouchesOnlyExactVariantNames) {
    const IrEnum e = color_enum();
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"red", "red"},                                   // case-sensitive
        {"OtherRed + 1", "OtherRed + 1"},                 // whole identifiers only
        {"0x1F", "0x1F"},                                 // a digit starts no identifier
        {"(Red<<2)|Green_", "((Self::Red as u8)<<2)|Green_"},  // a cast before "<<" needs parentheses
        {"Green \t<< 1 | Red", "(Self::Green as u8) \t<< 1 | Self::Red as u8"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rust_enum_value_text(e, c.value), c.expected) << c.value;
}

// Values that read as Rust only after rewriting: a variant named like the
// letters of a number literal, "~" (Rust's "!", binding tighter than "as"),
// and blanks beyond ASCII.
TEST(RustHostTypes, ValueRewritingKeepsNumbersWholeAndSpellsRustOperators) {
    // x1 and b10 repeat the letters found inside the literals 0x1 and 0b10, so a literal must be
    // read as one token and not split into 0 followed by a variant. The bitflag copy checks the
    // constant form of the same values.
    const IrEnum plain{"Hex", {{"x1", "0x1"}, {"b10", "0b10"}, {"B", "x1|b10"}}, false, EnumRepr::U16};
    IrEnum flags = plain;
    flags.bitflag = true;
    struct Case {
        const IrEnum& e;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {plain, "0x1", "0x1"},
        {plain, "0X1F | 0B1 | 0O7", "0x1F | 0b1 | 0o7"},
        {plain, "0b10 | x1", "0b10 | Self::x1 as u16"},
        {plain, "~x1", "!(Self::x1 as u16)"},
        {plain, "~(x1 | 0x10)", "!(Self::x1 as u16 | 0x10)"},
        {plain, "1\u00A0<<\u30002", "1 << 2"},
        {flags, "0x1|~b10", "0x1|!B10"},
    };
    for (const Case& c : cases) EXPECT_EQ(rust_enum_value_text(c.e, c.value), c.expected) << c.value;
}

// A Rust enum cannot give two variants one value, and has no integer form
// without variants: the later duplicate becomes an alias constant (and a
// reference to it names the first), the empty enum a transparent wrapper.
// Bitflag constants that differ only in case are told apart.
TEST(RustHostTypes, DuplicateValuesEmptyEnumsAndCaseClashesCompile) {
    // Uno equals One (0x1 is 1). Two is Uno << 1, which is 2, and its reference is redirected to
    // One. Low is ~0xFE, which at u8 is 0x01, again 1. So Uno and Low both become aliases of One,
    // in the order they were declared.
    const IrEnum same{"Same", {{"One", "1"}, {"Uno", "0x1"}, {"Two", "Uno << 1"}, {"Low", "~0xFE"}}, false,
                      EnumRepr::U8};
    std::string out;
    write_rust_enum(out, same);
    EXPECT_EQ(out,
              "/// Enum `Same` (repr u8)\n"
              "#[repr(u8)]\n"
              "#[derive(Debug, Clone, Copy, PartialEq, Eq)]\n"
              "pub enum Same {\n"
              "    One = 1,\n"
              "    Two = (Self::One as u8) << 1,\n"
              "}\n"
              "impl Same {\n"
              "    pub const Uno: Same = Same::One;\n"
              "    pub const Low: Same = Same::One;\n"
              "}\n"
              "\n");
    out.clear();
    // "<<" drops the bits shifted past the width, as Rust does, so
    // (0xFF | 1) << 1 is 254 at u8 and meets ~1.
    write_rust_enum(out, IrEnum{"Wrap", {{"b1", "0b1"}, {"err", "~b1"}, {"all", "0xFF"}, {"top", "(all | 1) << 1"}},
                                false, EnumRepr::U8});
    EXPECT_NE(out.find("    pub const top: Wrap = Wrap::err;\n"), std::string::npos) << out;
    out.clear();
    // With no variants there is no Rust enum to write, so a transparent tuple struct holds the
    // repr value.
    write_rust_enum(out, IrEnum{"Nothing", {}, false, EnumRepr::U16});
    EXPECT_EQ(out,
              "/// Enum `Nothing` (repr u16)\n"
              "#[repr(transparent)]\n"
              "#[derive(Debug, Clone, Copy, PartialEq, Eq)]\n"
              "pub struct Nothing(pub u16);\n"
              "\n");
    out.clear();
    // Upper-casing turns both a and A into A. The later one takes A_, and the reference a|A
    // follows each of them to give A|A_.
    write_rust_enum(out, IrEnum{"F", {{"a", "1"}, {"A", "2"}, {"b", "a|A"}}, true, EnumRepr::U8});
    EXPECT_NE(out.find("    pub const A: F = 1;\n    pub const A_: F = 2;\n    pub const B: F = A|A_;\n"),
              std::string::npos)
        << out;
}

// Record fields use the ABI form, so StringView and Buffer appear as themselves, not as &str or
// &[u8].
TEST(RustHostTypes, RecordAndArgPackDeclarations) {
    IrTypeDef blob{"Blob",
                   {{"name", special(SpecialType::StringView)},
                    {"data", special(SpecialType::Buffer)},
                    {"origin", named("Point")},
                    {"handle", special(SpecialType::Ptr)}}};
    std::string out;
    write_rust_struct(out, blob);
    EXPECT_EQ(out,
              "/// User-defined type `Blob`\n"
              "#[repr(C)]\n"
              "#[derive(Debug, Clone, Copy)]\n"
              "pub struct Blob {\n"
              "    pub name: StringView,\n"
              "    pub data: Buffer,\n"
              "    pub origin: Point,\n"
              "    pub handle: *mut (),\n"
              "}\n"
              "\n");

    out.clear();
    // The pack is named after the contract type plus the function name in PascalCase plus Args,
    // and its fields are the parameters in order.
    write_rust_arg_pack(out, "MathCalcContract",
                        fn("add_two", {{"a", prim(Primitive::I32)}, {"p", named("Point")}}, std::nullopt, 0));
    EXPECT_EQ(out,
              "/// Auto-generated arg-pack for `MathCalcContract::add_two`\n"
              "#[repr(C)]\n"
              "#[derive(Debug, Clone, Copy)]\n"
              "pub struct MathCalcContractAddTwoArgs {\n"
              "    pub a: i32,\n"
              "    pub p: Point,\n"
              "}\n"
              "\n");
}

// Only add_two and write_at have two parameters. The blocks come in this order: enums, records,
// plugin-contract packs, then host-contract packs.
TEST(RustHostTypes, DeclarationBlockOrderAndPackSelection) {
    Ir ir;
    ir.types = {point_type()};
    ir.enums = {color_enum()};
    IrHostContract host = logger_contract();
    host.functions.push_back(
        fn("write_at", {{"at", prim(Primitive::U64)}, {"text", special(SpecialType::StringView)}}, std::nullopt, 1));
    ir.host_contracts = {host};
    IrContract calc = calc_contract();
    calc.functions.push_back(fn("scale", {{"p", named("Point")}}, named("Point"), 3));
    ir.plugin_contracts = {calc};

    std::string out;
    write_rust_type_declarations(out, ir);
    // Returns npos when a needle is missing. That is why the first search is asserted before any
    // ordering is compared.
    const auto at = [&](std::string_view needle) { return out.find(needle); };
    ASSERT_NE(at("pub enum Color"), std::string::npos);
    EXPECT_LT(at("pub enum Color"), at("pub struct Point"));
    EXPECT_LT(at("pub struct Point"), at("pub struct MathCalcContractAddTwoArgs"));
    EXPECT_LT(at("pub struct MathCalcContractAddTwoArgs"), at("pub struct HostLoggerWriteAtArgs"));
    // Zero or one parameter: no pack.
    EXPECT_EQ(at("Ping"), std::string::npos);
    EXPECT_EQ(at("Scale"), std::string::npos);
    EXPECT_EQ(at("LogArgs"), std::string::npos);
}

// An empty model still writes the header and the three use lines, followed by two empty lines.
TEST(RustHostTypes, TypesFileOfAnEmptyModel) {
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(rust_generate_host(Ir{}, files).has_value());
    EXPECT_EQ(file_text(files, "host/types.rs"),
              std::string(rust_api_header()) +
                  "use quillmar_abi::StringView;\n"
                  "use quillmar_abi::Buffer;\n"
                  "use quillmar_abi::Version;\n"
                  "\n"
                  "\n");
}

// The dependency ids are written in decimal: 0xABC is 2748 and 0x1234 is 4660. A Bundle dependency
// is named after its contract, peer.svc, not after the bundle other. The contract id is written as
// 16 lower-case hex digits. The required version keeps 1.2 of 1.2.3 but sets the patch to 0, and
// the function count is 3.
TEST(RustHostTypes, TypesFileConstantsWithBundleAndDependencies) {
    Ir ir;
    IrContract calc = calc_contract();
    ir.plugin_contracts = {calc};
    IrBundle bundle;
    bundle.name = "my-bundle";
    bundle.id = 12345678901234567890ULL;
    bundle.dependencies = {
        IrDependency{IrDependency::Contract{"my-dep.x", 0xABCULL, 2}},
        IrDependency{IrDependency::Bundle{"other", "peer.svc", 77, 0x1234ULL, 3}},
    };
    ir.bundle = bundle;

    std::vector<GeneratedFile> files;
    ASSERT_TRUE(rust_generate_host(ir, files).has_value());
    const std::string text = file_text(files, "host/types.rs");
    EXPECT_NE(text.find("\n\n"
                        "pub const MY_BUNDLE_ID: u64 = 12345678901234567890;\n"
                        "\n"
                        "pub const DEP_MY_DEP_X: u64 = 2748;\n"
                        "pub const DEP_MY_DEP_X_MIN_VERSION: u32 = 2;\n"
                        "pub const DEP_PEER_SVC: u64 = 4660;\n"
                        "pub const DEP_PEER_SVC_MIN_VERSION: u32 = 3;\n"
                        "\n"
                        "pub const MATH_CALC_CONTRACT_ID: u64 = 0x00000000deadbeef;\n"
                        "pub const MATH_CALC_REQUIRED_VERSION: Version = Version { major: 1, minor: 2, patch: 0 };\n"
                        "pub const MATH_CALC_REQUIRED_FUNCTION_COUNT: u32 = 3;\n"
                        "\n"),
              std::string::npos)
        << text;
    // Nothing follows the contract block except its closing empty line.
    EXPECT_TRUE(text.ends_with("FUNCTION_COUNT: u32 = 3;\n\n"));
    EXPECT_EQ(text.find("other"), std::string::npos);
}

// The constant is written as MY_BUNDLE_ID here too, even though this bundle has no name. The empty
// dependency block still adds its blank lines at the end.
TEST(RustHostTypes, BundleWithoutDependenciesLeavesTwoEmptyLines) {
    Ir ir;
    ir.bundle = IrBundle{};
    ir.bundle->id = 5;
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(rust_generate_host(ir, files).has_value());
    EXPECT_TRUE(file_text(files, "host/types.rs").ends_with("use quillmar_abi::Version;\n\npub const MY_BUNDLE_ID: u64 = 5;\n\n\n\n"));

    // Without a bundle, no bundle id constant is written at all.
    ir.bundle.reset();
    files.clear();
    ASSERT_TRUE(rust_generate_host(ir, files).has_value());
    EXPECT_EQ(file_text(files, "host/types.rs").find("MY_BUNDLE_ID"), std::string::npos);
}

}  // namespace
}  // namespace quill
