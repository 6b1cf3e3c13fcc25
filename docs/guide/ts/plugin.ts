// The calculator plug-in of examples/bundle.toml in TypeScript, for the
// runtime's QuickJS loader (`loader = "js-quickjs"`, `file` the bundle this
// builds). It sits beside the generated guest/ (`generate --bundle ... --lang
// js-quickjs`) and is bundled in place of guest/index.ts by the command of
// the generated README.md, re-exporting guest/index:
//
//   rolldown plugin.ts --format iife --name quillmar_bundle --platform neutral --file calculator.js
export * from "./guest/index";
import { setCalculatorFactory } from "./guest/index";
import { HostLoggerContract } from "./guest/host_contracts";
import { type CalcResult, LogLevel, type Operands, Status } from "./guest/types";

/** The loader's bridge, through which guest code reaches native memory (the
 * generated code takes it untyped); this plug-in reads bytes only. */
interface Bridge {
    readByte(address: number): number;
}

/** A string argument as it arrives: the halves of the address of its UTF-8
 * bytes and their number. The bytes are the caller's, valid during the call. */
interface StringView {
    ptr_lo: number;
    ptr_hi: number;
    len: number;
}

function readString(bridge: Bridge, view: StringView): string {
    const address = view.ptr_lo + view.ptr_hi * 4294967296;
    const escaped: string[] = [];
    for (let i = 0; i < view.len; i++) escaped.push("%" + bridge.readByte(address + i).toString(16).padStart(2, "0"));
    return decodeURIComponent(escaped.join("")); // QuickJS has no TextDecoder
}

// Called once per instance with the bridge and the halves of the HostApi
// pointer. The object's fn0, fn1, ... are math.calc's functions in schema
// order (listed at the top of guest/contracts.ts): add, divide, describe, reset.
setCalculatorFactory((bridge: Bridge, hostLo: number, hostHi: number) => {
    // Null only without a bridge: whether the host registered host.logger
    // shows at the first call, which throws if it did not.
    const logger = HostLoggerContract.fromHost(bridge, { lo: hostLo, hi: hostHi });
    let described = "";
    return {
        fn0: (a: number, b: number): number => (a + b) | 0,
        fn1: (operands: Operands): CalcResult => {
            if (operands.right === 0) {
                logger?.log(LogLevel.Warn, "divide by zero");
                return { value: 0, status: Status.DivideByZero };
            }
            return { value: operands.left / operands.right, status: Status.Ok };
        },
        // A string result is returned as a string: the glue copies it into the
        // call's arena, which the runtime owns.
        fn2: (name: StringView): string => {
            if (name.len === 0) throw new Error("no name"); // the call fails
            described = "calculator for " + readString(bridge, name);
            return described;
        },
        fn3: (): void => {
            described = "";
        },
    };
});
