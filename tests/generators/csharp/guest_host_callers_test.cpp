/*
 * Checks the C# text that write_csharp_guest_host_contracts emits for guest-side callers of host
 * contracts. Each test builds a small Ir in memory and matches exact snippets of the output.
 * logger_model supplies two host contracts whose functions cover a StringView argument, a bool
 * result, a StringView result and a named record passed and returned. BoolAndBufferArguments
 * builds its own contract to cover bool and Buffer arguments. The tests lean on the fixture
 * helpers contains, slice and count_of, and on the order in which the writer lays out the failure
 * logger, argument records, caller classes and constants classes.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "csharp_fixture.hpp"
#include "generators/csharp/csharp_generator.hpp"

namespace quill {
namespace {

using namespace csharp_test;

// Builds the shared model: a Point record with one f64 field, and host.logger at 1.0.0 with four
// functions. write comes first in the list and is asserted below as function_id=0.
Ir logger_model() {
    Ir ir;
    ir.types.push_back(IrTypeDef{"Point", {{"x", prim(Primitive::F64)}}});
    ir.host_contracts.push_back(host_contract(
        "host.logger", {1, 0, 0},
        {fn("write", {{"level", prim(Primitive::U8)}, {"message", special(SpecialType::StringView)}}),
         fn("enabled", {}, prim(Primitive::Bool)),
         fn("name", {{"key", special(SpecialType::StringView)}}, special(SpecialType::StringView)),
         fn("put", {{"p", named("Point")}}, named("Point"))}));
    // A second contract, at major 2, gives FileLayout two caller classes and two constants classes
    // whose order it can check.
    ir.host_contracts.push_back(host_contract("host.clock", {2, 0, 0}, {fn("now", {}, prim(Primitive::U64))}));
    return ir;
}

TEST(CSharpGuestHostCallers, FileLayout) {
    const Ir ir = logger_model();
    const std::string text = write_csharp_guest_host_contracts(ir);
    // The failure logger is written once, ahead of the first argument record.
    // HostLoggerContractWriteArgs has sequential layout and holds write's two parameters in
    // declaration order, with the StringView crossing as Quillmar.Abi.StringView.
    EXPECT_TRUE(contains(text,
                         "internal static class HostCallerFailureLog {\n"
                         "    internal static void Log(IntPtr hostPtr, string what, uint code) {\n"
                         "        Quillmar.Guest.QuillmarHost.Log(hostPtr, Quillmar.Abi.LogLevel.Error, \"guest.host_caller\", "
                         "$\"{what} failed: code={code}\");\n"
                         "    }\n}\n\n"
                         "[System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]\n"
                         "public struct HostLoggerContractWriteArgs {\n"
                         "    public byte Level;\n"
                         "    public Quillmar.Abi.StringView Message;\n"
                         "}\n\n/// <summary>\n/// Guest caller for host contract `host.logger`"));
    // Every caller class comes before every constants class.
    const auto logger_class = text.find("public sealed class HostLoggerContract {");
    const auto clock_class = text.find("public sealed class HostClockContract {");
    const auto logger_consts = text.find("public static class HostLoggerContractConstants {");
    const auto clock_consts = text.find("public static class HostClockContractConstants {");
    // The order is checked by position: both caller classes first, in contract order, and then
    // both constants classes in the same order.
    EXPECT_LT(logger_class, clock_class);
    EXPECT_LT(clock_class, logger_consts);
    EXPECT_LT(logger_consts, clock_consts);
    // The id is taken from the model rather than written out here, so this pins the comment text
    // and the zero-padded 16-digit hex form, not the hash value. The hashed text pairs the
    // contract name with its major, host_contract:host.logger@1.
    EXPECT_TRUE(contains(text, fmt::format("/// <summary>\n/// Contract ID constant for `host.logger` (FNV-1a of "
                                           "\"host_contract:host.logger@1\")\n/// </summary>\n"
                                           "public static class HostLoggerContractConstants {{\n"
                                           "    public const ulong HOSTLOGGERCONTRACT_ID = 0x{:016x}UL;\n}}\n\n",
                                           ir.host_contracts[0].id)));
    // The instance lookup and the interface lookup use the same id and minVersion. A zero instance
    // returns null before the interface is resolved.
    EXPECT_TRUE(contains(text, fmt::format("            var instance = getHostContractFn(host, 0x{0:016x}UL, minVersion);\n"
                                           "            if (instance == IntPtr.Zero) {{\n                return null;\n            }}\n"
                                           "            var iface = resolveInterfaceFn(host, 0x{0:016x}UL, minVersion);\n",
                                           ir.host_contracts[0].id)));
}

TEST(CSharpGuestHostCallers, MethodWithArgumentRecord) {
    const std::string text = write_csharp_guest_host_contracts(logger_model());
    // slice cuts the text from write's doc comment to enabled's, so the whole Write method is
    // pinned. It pins the string as UTF-8 for the call, fills the args record and dispatches on
    // DispatchType. The native branch bounds-checks 0u against FunctionCount and rejects a zero
    // slot. The VM branch passes 0u with a default instance and a zero arena. Every failure is
    // logged and returns. outPtr stays zero because write returns nothing.
    EXPECT_EQ(slice(text, "    /// <summary>Call host contract function `write`", "    /// <summary>Call host contract function `enabled`"),
              "    /// <summary>Call host contract function `write` (function_id=0)</summary>\n"
              "    public void Write(byte level, string message) {\n"
              "        if (_interface == IntPtr.Zero) {\n"
              "            HostCallerFailureLog.Log(_host, \"HostLoggerContract.Write\", (uint)AbiErrorCode.InvalidPointer);\n"
              "            return;\n"
              "        }\n\n"
              "        unsafe {\n"
              "            var contract = (HostContractInterface*)_interface;\n"
              "            using var message_pin = new PinnedUtf8(message);\n"
              "            var args = new HostLoggerContractWriteArgs {\n"
              "                Level = level,\n"
              "                Message = message_pin.View,\n"
              "            };\n"
              "            var argsPtr = (IntPtr)(&args);\n"
              "            var outPtr = IntPtr.Zero;\n\n"
              "            AbiError err = default;\n"
              "            switch (contract->DispatchType) {\n"
              "                case DispatchType.Native: {\n"
              "                    if (0u >= contract->Dispatch.Native.FunctionCount || "
              "((IntPtr*)contract->Dispatch.Native.Functions)[0u] == IntPtr.Zero) {\n"
              "                        HostCallerFailureLog.Log(_host, \"HostLoggerContract.Write\", (uint)AbiErrorCode.FunctionNotAvailable);\n"
              "                        return;\n"
              "                    }\n"
              "                    var fnPtr = ((IntPtr*)contract->Dispatch.Native.Functions)[0u];\n"
              "                    var fn_ = (delegate* unmanaged[Cdecl]<IntPtr, IntPtr, IntPtr, AbiError*, void>)fnPtr;\n"
              "                    fn_(_instance, argsPtr, outPtr, &err);\n"
              "                    break;\n"
              "                }\n"
              "                case DispatchType.VirtualMachine: {\n"
              "                    if (contract->Dispatch.Vm.Call == IntPtr.Zero) {\n"
              "                        HostCallerFailureLog.Log(_host, \"HostLoggerContract.Write\", (uint)AbiErrorCode.FunctionNotAvailable);\n"
              "                        return;\n"
              "                    }\n"
              "                    var vmFn = (delegate* unmanaged[Cdecl]<VmLoaderData, GuestContractInstance, uint, IntPtr, IntPtr, IntPtr, AbiError*, void>)contract->Dispatch.Vm.Call;\n"
              "                    vmFn(contract->Dispatch.Vm.LoaderData, default(GuestContractInstance), 0u, argsPtr, outPtr, IntPtr.Zero, &err);\n"
              "                    break;\n"
              "                }\n"
              "                default:\n"
              "                    HostCallerFailureLog.Log(_host, \"HostLoggerContract.Write\", (uint)AbiErrorCode.Generic);\n"
              "                    return;\n"
              "            }\n\n"
              "            if (err.Code != (uint)AbiErrorCode.Ok) {\n"
              "                HostCallerFailureLog.Log(_host, \"HostLoggerContract.Write\", err.Code);\n"
              "                return;\n"
              "            }\n\n"
              "        }\n"
              "    }\n\n");
}

TEST(CSharpGuestHostCallers, ResultsAndSingleArguments) {
    const std::string text = write_csharp_guest_host_contracts(logger_model());
    // A bool result is read as the ABI's byte: any byte but 0 or 1 fails the
    // call as any failure does, logged and answered with the default.
    EXPECT_TRUE(contains(text, "    public bool Enabled() {\n"));
    // A bool result gets a one-byte local, and outPtr points at it so the host writes the ABI byte
    // straight into it.
    EXPECT_TRUE(contains(text, "            byte result = default;\n            var outPtr = (IntPtr)(&result);\n\n"));
    EXPECT_TRUE(contains(text, "            if (result > 1) {\n"
                               "                HostCallerFailureLog.Log(_host, \"HostLoggerContract.Enabled\", (uint)AbiErrorCode.Generic);\n"
                               "                return default(bool);\n"
                               "            }\n"
                               "            return result != 0;\n"));
    // A StringView result is read into its record and returned as a span.
    EXPECT_TRUE(contains(text, "    public System.ReadOnlySpan<byte> Name(string key) {\n"));
    // With a single parameter, no args record is built: the pinned view is copied to a local and
    // argsPtr points at that local.
    EXPECT_TRUE(contains(text, "            using var key_pin = new PinnedUtf8(key);\n"
                               "            var key_view = key_pin.View;\n"
                               "            var argsPtr = (IntPtr)(&key_view);\n"
                               "            Quillmar.Abi.StringView result = default;\n"));
    // A view that no span can cover fails the call as any failure does.
    EXPECT_TRUE(contains(text, "            if ((result.Ptr == IntPtr.Zero && result.Len != 0) || result.Len > (nuint)int.MaxValue) {\n"
                               "                HostCallerFailureLog.Log(_host, \"HostLoggerContract.Name\", (uint)AbiErrorCode.InvalidPointer);\n"
                               "                return default(System.ReadOnlySpan<byte>);\n"
                               "            }\n"
                               "            return new System.ReadOnlySpan<byte>((void*)result.Ptr, (int)result.Len);\n"));
    // The native path checks the index against the table, the VM path passes it.
    EXPECT_TRUE(contains(text, "                    if (3u >= contract->Dispatch.Native.FunctionCount || "
                               "((IntPtr*)contract->Dispatch.Native.Functions)[3u] == IntPtr.Zero) {\n"));
    // 3u matches the position of put, fourth in host.logger's list. It is used both for the native
    // table lookup and as the function argument of the VM call.
    EXPECT_TRUE(contains(text, "((IntPtr*)contract->Dispatch.Native.Functions)[3u];\n"));
    EXPECT_TRUE(contains(text, "default(GuestContractInstance), 3u, argsPtr, outPtr, IntPtr.Zero, &err);\n"));
    // A ref parameter is pinned for the call; its fixed block closes after the return.
    EXPECT_TRUE(contains(text, "    public Point Put(ref Point p) {\n"));
    // fixed keeps p in place while argsPtr, taken straight from its address, is in use. The Point
    // itself serves as the args, with no record around it.
    EXPECT_TRUE(contains(text, "            fixed (Point* p_ref = &p) {\n            var argsPtr = (IntPtr)p_ref;\n"));
    // The return sits inside the fixed block, so the braces closing fixed, unsafe and the method
    // all follow it.
    EXPECT_TRUE(contains(text, "            return result;\n            }\n        }\n    }\n\n"));
}

// The method takes bool and byte[] where the ABI carries a byte and a Buffer
// record: a bool field gets 1 or 0, and a byte[] crosses as a Buffer over
// its pinned bytes.
TEST(CSharpGuestHostCallers, BoolAndBufferArguments) {
    // Buffer arguments, alone and beside a bool, plus a function named is_valid whose name meets
    // the caller's own IsValid property.
    Ir ir;
    ir.host_contracts.push_back(host_contract(
        "host.io", {1, 0, 0},
        {fn("send", {{"data", special(SpecialType::Buffer)}}),
         fn("both", {{"flag", prim(Primitive::Bool)}, {"data", special(SpecialType::Buffer)}}),
         fn("is_valid", {})}));
    const std::string text = write_csharp_guest_host_contracts(ir);
    // The shared prefix that each Buffer argument emits: a fixed block over the array and a Buffer
    // over the pinned bytes, where a null array gives Len 0.
    const std::string pin =
        "            fixed (byte* data_bytes = data) {\n"
        "            var data_buffer = new Quillmar.Abi.Buffer { Ptr = (IntPtr)data_bytes, Len = (nuint)(data?.Length ?? 0) };\n";
    EXPECT_TRUE(contains(text, "    public void Send(byte[] data) {\n"));
    // Send has data as its only parameter, so the Buffer is copied to a local and its address
    // passed, as with the single StringView in Name.
    EXPECT_TRUE(contains(text, pin + "            var local_data = data_buffer;\n            var argsPtr = (IntPtr)(&local_data);\n"));
    // Inside a record, a bool crosses as byte 1 or 0, and the Buffer built under the pin is stored
    // as is.
    EXPECT_TRUE(contains(text, pin + "            var args = new HostIoContractBothArgs {\n"
                                     "                Flag = flag ? (byte)1 : (byte)0,\n"
                                     "                Data = data_buffer,\n            };\n"));
    // Each of the two Buffer-taking methods opens one fixed block, so the run of braces closing
    // fixed, unsafe and method appears once per method.
    EXPECT_EQ(count_of(text, "            }\n        }\n    }\n\n"), 2U);  // each pin closed
    // The caller's own IsValid keeps its name.
    EXPECT_TRUE(contains(text, "    public bool IsValid => _interface != IntPtr.Zero;\n"));
    // The contract function is_valid, whose name would otherwise become IsValid, is written as
    // CallIsValid.
    EXPECT_TRUE(contains(text, "    public void CallIsValid() {\n"));
}

}  // namespace
}  // namespace quill
