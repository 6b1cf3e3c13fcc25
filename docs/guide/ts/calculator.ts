// What the Deno hosts of the guide share: the host's implementation of the
// host contract host.logger and the calls of the plug-in contract math.calc,
// over the generated host side of examples/api.toml (`generate --api
// examples/api.toml --lang js-quickjs`, here beside this file).
import { ContractError, type MathCalcContract } from "./host/callers.ts";
import type { HostLogger } from "./host/contracts.ts";
import { type CalcResult, LogLevel } from "./host/types.ts";

/** host.logger, as plug-ins call it: one method per function, PascalCase. */
export class Logger implements HostLogger {
    Log(level: LogLevel, message: string): void {
        console.log(`[${level}] ${message}`);
    }
    IsEnabled(level: LogLevel): boolean {
        // LogLevel is a bit set: any combination of its flags is a LogLevel.
        return (level & LogLevel.Important) !== 0;
    }
}

/** Calls math.calc: arguments and results are plain values (string,
 * Uint8Array, bigint for 64-bit integers, the records of host/types.ts). */
export function useCalculator(calc: MathCalcContract): void {
    const r: CalcResult = calc.divide({ left: 1, right: 0 });
    const d: string = calc.describe("guide");
    console.log(`add=${calc.add(2, 3)} divide.status=${r.status} describe=${d}`);
    try {
        calc.describe(""); // the plug-in throws: the call fails
    } catch (e) {
        if (!(e instanceof ContractError)) throw e;
        console.log(`failed call: code ${e.code}`);
    }
}
