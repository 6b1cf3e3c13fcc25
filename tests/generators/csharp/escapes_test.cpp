// Names and free text that C# cannot take as written, read from the hostile
// fixture (tests/fixtures/csharp/hostile), and the host thunks that hand a
// string or byte result over. The toolchain checks build and run the same
// fixture; these pin where each escape lands and that ordinary names keep
// their form.
#include "csharp_fixture.hpp"
#include "generators/csharp/csharp_generator.hpp"

namespace quill {
namespace {

using namespace csharp_test;

const std::filesystem::path hostile = std::filesystem::path(QUILLMARC_SOURCE_DIR) / "tests/fixtures/csharp/hostile";

Ir read(const std::filesystem::path& path, bool bundle) {
    auto ir = bundle ? parse_bundle(path) : parse_api_file(path);
    EXPECT_TRUE(ir.has_value()) << (ir ? std::string() : display_codegen_error(ir.error()));
    return ir ? std::move(*ir) : Ir{};
}

TEST(CSharpEscapes, DeclarationsOfTheHostileSchema) {
    const std::string types = write_csharp_guest_types(read(hostile / "api.toml", false));
    // A lower-case record name keeps its form; the compiler's warning about
    // it is silenced once.
    EXPECT_TRUE(contains(types, "#pragma warning disable CS8981\n\npublic enum nint_"));
    EXPECT_TRUE(contains(types, "public struct point {\n"));
    // Type names C# refuses or reads as its own take the escape everywhere.
    EXPECT_TRUE(contains(types, "public enum nint_ : ushort {\n"));
    EXPECT_TRUE(contains(types, "public struct record_ {\n    public nint_ n;\n    public byte record__;\n}\n"));
    EXPECT_TRUE(contains(write_csharp_guest_contracts(read(hostile / "api.toml", false)), "    nint_ Wrap(ref record_ r);\n"));
    // Only the names C# reserves take the escape, and references follow them.
    EXPECT_TRUE(contains(types, "    NotA = unchecked((byte)(~A)),\n    x1 = 0x1,\n    value___ = 0x2 | x1,\n"
                                "    Small = unchecked((byte)(x1 << 7)),\n"));
    EXPECT_TRUE(contains(types, "public struct Runtime {\n    public byte Runtime__;\n    public byte Runtime_;\n}\n"));
    EXPECT_TRUE(contains(types, "    High = 1UL << (int) 40UL,\n"));
    EXPECT_TRUE(contains(types, "public struct OddCalcContractDestroyArgs {\n    public byte AB;\n    public byte AB_;\n"
                                "    public Small Value;\n}\n"));
}

TEST(CSharpEscapes, TypesNamedLikeRuntimeTypesOrNamespaces) {
    // Those are named unqualified in the bindings; the user's type takes the
    // escape at its declaration and at every reference.
    const Ir ir = read(hostile.parent_path() / "runtime_names" / "api.toml", false);
    std::vector<GeneratedFile> host;
    ASSERT_TRUE(csharp_generate_host(ir, host).has_value());
    std::string all;
    for (const GeneratedFile& f : host) all += f.content;
    for (const char* text : {"public enum ContractIds_ : byte {\n", "public struct DispatchType_ {\n",
                             "public struct System_ {\n    public DispatchType_ d;\n    public ContractIds_ c;\n",
                             "Marshal.PtrToStructure<System_>(argsPtr)"})
        EXPECT_TRUE(contains(all, text)) << text;
    EXPECT_EQ(csharp_type_name("Point"), "Point");
}

TEST(CSharpEscapes, GeneratedNamesMeetingDeclaredRecords) {
    const Ir api = read(hostile / "api.toml", false);
    std::vector<GeneratedFile> host;
    ASSERT_TRUE(csharp_generate_host(api, host).has_value());
    const std::string& callers = host[1].content;
    EXPECT_TRUE(contains(callers, "    public static OddCalcContractCaller? Create(global::Quillmar.Host.Runtime rt, uint minMajor = 0) {\n"));
    EXPECT_TRUE(contains(callers, "    public void CallReset(ref Runtime args) {\n"));
    EXPECT_TRUE(contains(callers, "    public point Call(ref point instance) {\n"));
    EXPECT_TRUE(contains(callers, "    public Quillmar.Abi.StringView CallToString() {\n"));
    EXPECT_TRUE(contains(callers, "    public void CallOddCalcContractCaller() {\n"));
    const std::string& factories = host[4].content;
    EXPECT_TRUE(contains(factories, "    } catch (global::System.Exception ex) {\n"));

    // Without a bundle part the entry point's class shares the global
    // namespace with the record Plugin.
    std::vector<GeneratedFile> guest;
    ASSERT_TRUE(csharp_generate_guest(api, guest).has_value());
    EXPECT_TRUE(contains(guest[3].content, "public static class Plugin_ {\n"));
}

TEST(CSharpEscapes, FreeTextOfTheHostileBundle) {
    std::vector<GeneratedFile> files;
    ASSERT_TRUE(csharp_generate_guest(read(hostile / "bundle.toml", true), files).has_value());
    const std::string& interfaces = files[2].content;
    const std::string& init = files[3].content;
    EXPECT_TRUE(contains(interfaces, "// Plugin: calc\\u000aline\npublic static class CalcLineInterfaces {\n"));
    EXPECT_TRUE(contains(interfaces, "public static class _9LivesInterfaces {\n"));
    EXPECT_TRUE(contains(init, "namespace Odd_Calc_v1;\n\npublic static class Plugin {\n"));
    EXPECT_TRUE(contains(init, "            // Register a\\u2028b\u00a0c (odd.calc@1)\n"));
    EXPECT_TRUE(contains(init, "GetBytes(\"kalk\u00fcl \\\"*/\\\\ x\");\n"));
    EXPECT_TRUE(contains(init, "&KalkülXInterfaces.KALKÜL______X_INTERFACE"));
}

// A host function's string or byte result is copied into pinned bytes that
// the thunk keeps per thread until the function's next call there.
TEST(CSharpEscapes, HostThunksKeepStringAndByteResults) {
    const Ir ir = api(R"(
[[host_contract]]
name = "host.io"
version = "1"

[[host_contract.functions]]
name = "name"
return = "StringView"

[[host_contract.functions]]
name = "data"
return = "Buffer"

[[host_contract.functions]]
name = "count"
return = "u32"
)");
    const std::string text = write_csharp_interface_factories(ir);
    EXPECT_TRUE(contains(text, "public static class InterfaceFactories {\nprivate static IntPtr Keep(ref byte[]? slot, byte[] bytes) {\n"));
    EXPECT_TRUE(contains(text, "[ThreadStatic] private static byte[]? host_io_name_thunk_result;\n\n"
                               "[UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]\n"
                               "private static unsafe void host_io_name_thunk("));
    EXPECT_TRUE(contains(text, "        var result = impl.Name();\n"
                               "        // SAFETY: outPtr is a valid pointer per ABI contract.\n"
                               "        unsafe { Marshal.StructureToPtr(KeepString(ref host_io_name_thunk_result, result), outPtr, false); }\n"));
    EXPECT_TRUE(contains(text, "        unsafe { Marshal.StructureToPtr(KeepBytes(ref host_io_data_thunk_result, result), outPtr, false); }\n"));
    EXPECT_TRUE(contains(text, "        var result = impl.Count();\n"
                               "        // SAFETY: outPtr is a valid pointer per ABI contract.\n"
                               "        unsafe { Marshal.StructureToPtr(result, outPtr, false); }\n"));
    EXPECT_FALSE(contains(text, "host_io_count_thunk_result"));
    // No string or byte result, no helpers.
    EXPECT_FALSE(contains(write_csharp_interface_factories(api(R"(
[[host_contract]]
name = "host.io"
version = "1"

[[host_contract.functions]]
name = "count"
return = "u32"
)")),
                          "KeepString"));
}

// The catch block's `ex` and `msg` are in a scope of their own: parameters of
// those names keep them.
TEST(CSharpEscapes, ThunkParametersKeepNamesOfCatchLocals) {
    const Ir ir = api(R"(
[[host_contract]]
name = "host.io"
version = "1"

[[host_contract.functions]]
name = "say"
params = [{ name = "msg", type = "u8" }]

[[host_contract.functions]]
name = "throw_it"
params = [{ name = "ex", type = "u8" }, { name = "state", type = "u8" }]
)");
    const std::string text = write_csharp_interface_factories(ir);
    EXPECT_TRUE(contains(text, "        var msg = Marshal.PtrToStructure<byte>(argsPtr);\n        impl.Say(msg);\n"));
    EXPECT_TRUE(contains(text, "        var ex = packed.Ex;\n        var state_ = packed.State;\n        impl.ThrowIt(ex, state_);\n"));
}

}  // namespace
}  // namespace quill
