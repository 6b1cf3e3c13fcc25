// A Deno host of examples/api.toml: registers host.logger, loads a plug-in
// library and calls math.calc. `Runtime` comes from the runtime's Deno SDK
// ('quillmar', mapped in deno.json); here that is the test tree's stand-in
// (tests/abi/ts/quillmar.ts over the C runtime stand-in), whose constructor,
// addHostContract and qrt_load stand for what your runtime offers to create a
// runtime, register a host contract and load, reload and unload a bundle.
// Everything else is the generated host side.
//
//   deno run --allow-ffi --allow-read host.ts LIBQRT.so KINDS PLUGIN.so [REBUILT.so]
//
// REBUILT.so, when given, is a rebuilt plug-in under a file name of its own,
// swapped in for PLUGIN.so while the host runs.
import { ContractError, MathCalcContract } from "./host/callers.ts";
import { createHostLoggerVtable } from "./host/interface_factories.ts";
import { Logger, useCalculator } from "./calculator.ts";
import { Runtime } from "quillmar";

const [libqrt, kinds, plugin, rebuilt] = Deno.args;
const path = (p: string) => new TextEncoder().encode(p + "\0");
const rt = new Runtime(libqrt, kinds);

// Register host contracts before loading plug-ins, so that a plug-in finds
// them from its first instance on. The factory is called once per instance
// (once in all for a singleton such as host.logger).
rt.addHostContract(createHostLoggerVtable(rt, () => new Logger()));

if (rt.lib.symbols.qrt_load(rt.qrt, path(plugin)) !== 0) Deno.exit(1);

// A plug-in contract's caller, accepting major version 1 or above; null
// when no loaded plug-in provides it.
const calc = MathCalcContract.create(rt, 1);
if (calc === null) Deno.exit(1);
useCalculator(calc);

// A reload (the stand-in's qrt_reload for your runtime's own) moves the
// revision counter: the caller's next call resolves the contract again and
// runs on a fresh instance of the new build.
if (rt.lib.symbols.qrt_reload(rt.qrt) !== 0) Deno.exit(1);
// isValid() says whether the caller's handle still resolves to the interface
// it holds, not whether the build changed. The stand-in serves a load through
// the interface of the load before when the plug-in registers the same
// interface as then (its library mapped again where it was, as one that is
// never unmapped, a C# plug-in published with native AOT, always is), and
// through another one otherwise: after a reload it is often true, after a
// swap to another file false until the next call follows it.
console.log(`isValid after reload: ${calc.isValid()}`);
console.log(`after reload: add=${calc.add(2, 3)}`);
// A rebuilt plug-in under a new file name (never copy over a loaded
// library): the stand-in's qrt_swap(rt, 0, path) loads it into the registry
// slots of library 0, the one qrt_load loaded, while the old build is still
// mapped, then closes the old build; the next call runs a fresh instance of
// the new build. (qrt_unload and then qrt_load of the new path do the same
// with a gap in which calls fail.) Both builds are mapped at once, so the new
// one registers another interface: isValid() is false until that call.
if (rebuilt !== undefined) {
    if (rt.lib.symbols.qrt_swap(rt.qrt, 0, path(rebuilt)) !== 0) Deno.exit(1);
    console.log(`isValid after swap: ${calc.isValid()}`);
    console.log(`after swap: add=${calc.add(2, 3)}, isValid ${calc.isValid()}`);
}
// After an unload a call throws ContractError with NotFound (2), and create
// finds nothing; destroy() then does nothing.
rt.lib.symbols.qrt_unload(rt.qrt);
try {
    calc.add(2, 3);
} catch (e) {
    if (!(e instanceof ContractError)) throw e;
    console.log(`after unload: code ${e.code}, create gives ${MathCalcContract.create(rt, 1)}`);
}
calc.destroy(); // callers go before the runtime
// The runtime keeps what callers log through HostApi.log (a plug-in's failed
// host call, say) until the host takes it: the stand-in's qrt_take_logs gives
// the lines since the last take as one C string, "LEVEL|SCOPE|MESSAGE" and a
// newline each, and its finish counts lines that nobody took as errors.
const logs = rt.lib.symbols.qrt_take_logs(rt.qrt);
for (const line of (logs === null ? "" : Deno.UnsafePointerView.getCString(logs)).split("\n")) {
    if (line !== "") console.log(`runtime log: ${line}`);
}
Deno.exit(rt.finish() === 0 ? 0 : 1);
