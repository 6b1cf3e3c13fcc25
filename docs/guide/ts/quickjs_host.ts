// Runs the TypeScript plug-in (plugin.ts, bundled) in QuickJS and calls it
// from Deno as host.ts calls a native plug-in. The runtime here is the test
// tree's (tests/compile/ts/sdk/testbed.ts: QuickJS as WebAssembly and native
// memory whose every access is checked); `registerHostContract` and `load`
// stand for your runtime's own.
//
//   deno run --allow-read --allow-ffi --allow-env quickjs_host.ts calculator.js
import { MathCalcContract } from "./host/callers.ts";
import { createHostLoggerVtable } from "./host/interface_factories.ts";
import { Logger, useCalculator } from "./calculator.ts";
import { TestRuntime } from "testbed";

const rt = new TestRuntime();
rt.registerHostContract(createHostLoggerVtable(rt, () => new Logger()));
rt.load("calc-bundle", Deno.readTextFileSync(Deno.args[0]));

const calc = MathCalcContract.create(rt, 1);
if (calc === null) Deno.exit(1);
useCalculator(calc);
calc.destroy();
// The testbed's own checks: no bad access through the bridge, and the one
// throw of the plug-in, which the loader reported as the failure of its call.
if (rt.bridgeErrors.length !== 0 || rt.guestErrors.join() !== "no name") {
    console.error(`bridge: ${rt.bridgeErrors.join("; ")}; guest: ${rt.guestErrors.join("; ")}`);
    Deno.exit(1);
}
