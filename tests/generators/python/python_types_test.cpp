/*
 * Tests the Python generator's free functions. They map IR types to ctypes names and Python
 * annotations, build return expressions and parameter lists, and escape names that clash with
 * generated locals, class members, imported modules or ctypes.Structure attributes. They also turn
 * unchecked names into string bodies and identifiers. Each test builds its inputs with the
 * ir_builders helpers and compares the returned strings with exact expected text, so any change to
 * a generated spelling must be matched here. The tests share no state.
 */
#include <gtest/gtest.h>

#include "generators/python/python_generator.hpp"
#include "python_fixture.hpp"

namespace quill {
namespace {

using namespace python_test;

// One expected mapping per IR type. format and size stay empty where the type has no single
// struct-module character or scalar width: strings, buffers, void and named types.
struct TypeRow {
    TypeRef ty;
    std::string ctypes, field, host, guest, host_caller;
    std::optional<char> format;
    std::optional<std::size_t> size;
};

// Only python_field_ctypes takes the enum list. So Color, declared with repr U8 in color_enum,
// becomes ctypes.c_uint8 as a field but stays Color elsewhere. Point, absent from the list, stays
// Point in every column.
TEST(PythonTypes, TypeTable) {
    const std::vector<IrEnum> enums{color_enum()};
    const std::vector<TypeRow> rows{
        {prim(Primitive::U8), "ctypes.c_uint8", "ctypes.c_uint8", "int", "int", "int", 'B', 1},
        {prim(Primitive::U64), "ctypes.c_uint64", "ctypes.c_uint64", "int", "int", "int", 'Q', 8},
        {prim(Primitive::I16), "ctypes.c_int16", "ctypes.c_int16", "int", "int", "int", 'h', 2},
        {prim(Primitive::F32), "ctypes.c_float", "ctypes.c_float", "float", "float", "float", 'f', 4},
        {prim(Primitive::F64), "ctypes.c_double", "ctypes.c_double", "float", "float", "float", 'd', 8},
        {prim(Primitive::Bool), "ctypes.c_bool", "ctypes.c_bool", "bool", "bool", "bool", '?', 1},
        {special(SpecialType::StringView), "StringView", "StringView", "str", "str", "str", {}, {}},
        {special(SpecialType::Buffer), "Buffer", "Buffer", "bytes", "bytes", "bytes", {}, {}},
        {special(SpecialType::Ptr), "ctypes.c_void_p", "ctypes.c_void_p", "int", "int", "int", 'Q', 8},
        {special(SpecialType::Void), "None", "None", "None", "None", "None", {}, {}},
        {named("Color"), "Color", "ctypes.c_uint8", "Color", "Color", "Color", {}, {}},
        {named("Point"), "Point", "Point", "Point", "Point", "Point", {}, {}},
    };
    for (const TypeRow& r : rows) {
        // The ctypes column differs in every row, so the trace label alone tells which row failed.
        SCOPED_TRACE(r.ctypes);
        EXPECT_EQ(python_ctypes_type(r.ty), r.ctypes);
        EXPECT_EQ(python_field_ctypes(r.ty, enums), r.field);
        EXPECT_EQ(python_host_annotation(r.ty), r.host);
        EXPECT_EQ(python_guest_annotation(r.ty), r.guest);
        EXPECT_EQ(python_host_caller_annotation(r.ty), r.host_caller);
        EXPECT_EQ(python_struct_format_char(r.ty), r.format);
        EXPECT_EQ(python_scalar_size(r.ty), r.size);
    }
    EXPECT_EQ(python_repr_ctypes(EnumRepr::U16), "ctypes.c_uint16");
    EXPECT_EQ(python_primitive_ctypes(Primitive::I8), "ctypes.c_int8");
}

// A missing return and a Void return both give None. An enum result is wrapped in
// _quillmar_variant with the context string, while a record result is out_val itself.
TEST(PythonTypes, ReturnForms) {
    const std::vector<IrEnum> enums{color_enum()};
    EXPECT_EQ(python_return_ctypes(std::nullopt), "None");
    EXPECT_EQ(python_return_ctypes(special(SpecialType::Void)), "None");
    EXPECT_EQ(python_return_ctypes(named("Color")), "Color");
    EXPECT_EQ(python_guest_return_annotation(special(SpecialType::StringView)), "str");
    EXPECT_EQ(python_guest_return_annotation(std::nullopt), "None");
    EXPECT_EQ(python_return_expr(named("Color"), enums, "C.f: result"), "_quillmar_variant(Color, \"C.f: result\", out_val.value)");
    EXPECT_EQ(python_return_expr(named("Point"), enums, "C.f: result"), "out_val");
    // Callers hand back natural Python values, copied out of the arena.
    const std::vector<std::pair<TypeRef, std::string>> values{
        {prim(Primitive::I32), "out_val.value"},
        {prim(Primitive::Bool), "_quillmar_bool(\"C.f: result\", out_val.value)"},
        {special(SpecialType::Ptr), "out_val.value or 0"},
        {special(SpecialType::StringView), "_quillmar_bytes(\"C.f: result\", out_val).decode('utf-8')"},
        {special(SpecialType::Buffer), "_quillmar_bytes(\"C.f: result\", out_val)"},
    };
    // Streaming expr names the failing case. A ctypes c_void_p reports a null value as None, which
    // is why the Ptr form appends "or 0" to yield an int.
    for (const auto& [ty, expr] : values) EXPECT_EQ(python_return_expr(ty, enums, "C.f: result"), expr) << expr;
    EXPECT_EQ(python_caller_return_annotation(prim(Primitive::U64)), "int");
    EXPECT_EQ(python_caller_return_annotation(special(SpecialType::Void)), "None");
    EXPECT_EQ(python_caller_return_annotation(special(SpecialType::Buffer)), "bytes");
}

// Every parameter is written with a leading ", ", so the list follows text already emitted, and a
// function without parameters gives the empty string.
TEST(PythonTypes, ParameterLists) {
    const IrFunction add = fn("add", {{"a", prim(Primitive::I32)}, {"b", special(SpecialType::StringView)}});
    EXPECT_EQ(python_param_list(add), ", a: int, b: str");
    EXPECT_EQ(python_param_list(fn("f", {})), "");
    EXPECT_EQ(python_host_param_step({"b", special(SpecialType::StringView)}), "b: str");
}

// python_unhidden rewrites whole names found in members to a module-qualified form and records the
// alias it used. Builtins go through _quillmar_builtins, StringView through quillmar_abi, records
// through _quillmar_types. None stays as written in "int | None" even though members holds it.
TEST(PythonTypes, AnnotationsReachTypesThatMembersAboveHide) {
    const std::set<std::string> members{"bytes", "int", "StringView", "Point", "None", "x"};
    struct Case {
        std::string_view annotation;
        std::string_view expected;
        std::set<std::string> aliases;
    };
    const Case cases[] = {
        {"bytes", "_quillmar_builtins.bytes", {"_quillmar_builtins"}},
        {"int | None", "_quillmar_builtins.int | None", {"_quillmar_builtins"}},
        {"StringView", "quillmar_abi.StringView", {"quillmar_abi"}},
        {"Point", "_quillmar_types.Point", {"_quillmar_types"}},
        // Names no member above has, and parts of longer names, stay.
        {"str", "str", {}},
        {"Point2", "Point2", {}},
        {"ctypes.Point", "ctypes.Point", {}},
    };
    for (const Case& c : cases) {
        std::set<std::string> aliases;
        EXPECT_EQ(python_unhidden(c.annotation, members, aliases), c.expected) << c.annotation;
        EXPECT_EQ(aliases, c.aliases) << c.annotation;
    }
    // The alias imports land right after the from __future__ line and before the existing imports.
    // The types alias is imported from the package given as the third argument, here guest.types.
    // An empty alias set leaves the text untouched.
    std::string text = "# header\nfrom __future__ import annotations\nimport ctypes\n";
    python_add_alias_imports(text, {"_quillmar_builtins", "_quillmar_types"}, "guest");
    EXPECT_EQ(text, "# header\nfrom __future__ import annotations\nimport builtins as _quillmar_builtins\n"
                    "import guest.types as _quillmar_types\nimport ctypes\n");
    const std::string unchanged = text;
    python_add_alias_imports(text, {}, "guest");
    EXPECT_EQ(text, unchanged);
}

TEST(PythonTypes, EscapesOnlyRealClashes) {
    // Parameters named like the locals of generated bodies, or like the
    // locals derived from another parameter, get a trailing "_".
    const Ir ir;
    // x is a StringView, so x_bytes clashes with the local derived from it and gets escaped, while
    // x itself stays. args_val clashes with a body local; plain clashes with nothing.
    const IrFunction f = fn("f", {{"args_val", prim(Primitive::U8)},
                                  {"x", special(SpecialType::StringView)},
                                  {"x_bytes", prim(Primitive::U8)},
                                  {"plain", prim(Primitive::U8)}});
    EXPECT_EQ(python_param_names(f, python_reserved_locals(ir)),
              (std::vector<std::string>{"args_val_", "x", "x_bytes_", "plain"}));
    // Functions named like members of the generated class; the escape skips
    // names the contract already uses.
    const std::vector<IrFunction> fns{fn("reset", {}), fn("reset_", {}), fn("add", {})};
    // reset meets a member of the generated class. Its first escape, reset_, is already a contract
    // function, so it takes a second underscore, and the contract's own reset_ is kept.
    EXPECT_EQ(python_method_names(fns, PythonName::HostCallerMember),
              (std::vector<std::string>{"reset__", "reset_", "add"}));
    // Fields named like class attributes of ctypes.Structure.
    EXPECT_EQ(python_field_name("from_address", {"from_address", "from_address_"}), "from_address__");
    EXPECT_EQ(python_field_name("_fields_", {"_fields_"}), "_fields__");
    EXPECT_EQ(python_field_name("data", {"data"}), "data");
}

// Records and enums named like what the generated modules import or define
// are renamed everywhere they are referenced; other names stay as written.
TEST(PythonTypes, TypeNamesThatMeetModuleNames) {
    Ir ir;
    ir.types.push_back(IrTypeDef{"ctypes", {{"v", prim(Primitive::U8)}}});
    ir.types.push_back(IrTypeDef{"ctypes_", {{"inner", named("ctypes")}}});
    ir.types.push_back(IrTypeDef{"Point", {{"c", named("Optional")}}});
    ir.enums.push_back(IrEnum{"Optional", {{"A", "1"}}, false, EnumRepr::U8});
    ir.plugin_contracts.push_back(plugin_contract(
        "m", {1, 0, 0}, {fn("f", {{"a", named("ctypes")}, {"b", named("Point")}}, named("Optional"))}));
    // ctypes_ is already a record name, so the record ctypes goes to ctypes__ and ctypes_ keeps
    // its name. Every reference follows the new names: the field of ctypes_, the field of Point,
    // both parameters and the return type.
    const Ir out = python_escape_type_names(ir);
    EXPECT_EQ(out.types[0].name, "ctypes__");
    EXPECT_EQ(out.types[1].name, "ctypes_");
    EXPECT_EQ(out.types[1].fields[0].ty, named("ctypes__"));
    EXPECT_EQ(out.types[2].name, "Point");
    EXPECT_EQ(out.types[2].fields[0].ty, named("Optional_"));
    EXPECT_EQ(out.enums[0].name, "Optional_");
    const IrFunction& f = out.plugin_contracts[0].functions[0];
    EXPECT_EQ(f.params[0].ty, named("ctypes__"));
    EXPECT_EQ(f.params[1].ty, named("Point"));
    EXPECT_EQ(f.ret, named("Optional_"));
}

// Segments split at dots get an upper-case first letter, with underscores kept inside them. Host
// contract ids join segments without an underscore (HOSTLOGGER), while plug-in contract ids insert
// one and turn ß into SS and dashes into underscores. Args class names drop underscores of the
// function name, including a leading one.
TEST(PythonTypes, NamingTable) {
    EXPECT_EQ(python_dotted_pascal_case("my_math.calc"), "My_mathCalc");
    EXPECT_EQ(python_contract_class_name("math.calc"), "MathCalcContract");
    EXPECT_EQ(python_contract_id_const("math.calc"), "MATH_CALC_CONTRACT_ID");
    EXPECT_EQ(python_contract_id_const("straße.x-y"), "STRASSE_X_Y_CONTRACT_ID");
    EXPECT_EQ(python_host_contract_id_const("host.logger"), "HOSTLOGGER_CONTRACT_ID");
    EXPECT_EQ(python_host_contract_id_const("host.file_system"), "HOSTFILE_SYSTEM_CONTRACT_ID");
    EXPECT_EQ(python_host_args_class_name("HostLogger", "log_message"), "_HostLoggerLogMessageArgs");
    EXPECT_EQ(python_host_args_class_name("HostLogger", "_log"), "_HostLoggerLogArgs");
    EXPECT_EQ(python_interface_factory_name("host.Logger"), "create_host_logger_interface");
}

// Only named types are collected, the return type included. Primitives are skipped, and the set
// orders the names.
TEST(PythonTypes, NameCollections) {
    std::set<std::string> names;
    python_collect_named_types({{"a", named("Point")}, {"b", prim(Primitive::U8)}, {"c", named("Color")}},
                               named("Shape"), names);
    EXPECT_EQ(names, (std::set<std::string>{"Color", "Point", "Shape"}));

    std::vector<std::string> list;
    // push_unique_name keeps first-seen order and drops the second Point.
    for (const char* n : {"Point", "Color", "Point"}) push_unique_name(n, list);
    EXPECT_EQ(list, (std::vector<std::string>{"Point", "Color"}));
}

// Names the schema does not check (plug-in names) must not break out of a
// string literal or an identifier.
TEST(PythonTypes, UncheckedNamesStayInsideLiteralsAndIdentifiers) {
    // Quotes and backslashes are escaped and a newline becomes \x0a, so the body cannot end a
    // literal. In identifiers, dashes and dots become "_", a leading digit gets a "_" prefix, and
    // each non-ASCII character gives one "_" whatever its UTF-8 length: two bytes for U+00A0 and
    // ü, three for U+2028.
    EXPECT_EQ(python_string_body("calc"), "calc");
    EXPECT_EQ(python_string_body("a\"b\\c\nd"), "a\\\"b\\\\c\\x0ad");
    EXPECT_EQ(python_identifier_text("my-calc.v2"), "my_calc_v2");
    EXPECT_EQ(python_identifier_text("2fast"), "_2fast");
    EXPECT_EQ(python_identifier_text("calc"), "calc");
    // One "_" per character outside ASCII: no-break space, U+2028, letters.
    EXPECT_EQ(python_identifier_text("my\u00a0calc\u2028x\u00fc"), "my_calc_x_");
}

}  // namespace
}  // namespace quill
