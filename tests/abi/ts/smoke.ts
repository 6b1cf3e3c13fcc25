// Helpers of the Deno host of the smoke round trip over any schema, whose
// per-schema driver tests/abi/ts/write_smoke.py writes: the comparison of
// the values that cross the boundary (the common convention of
// tests/compile/cpp/smoke/smoke.hpp: argument k and the result of function k
// are make(k) of their type; the writer spells each value out), a tally of
// calls and failures, and the runtime view that makes a caller for one
// registration at a time.
import { Runtime } from "quillmar";

/** Whether a value that crossed the boundary is the one expected: a record
 * (a plain object) is left as constructed and not compared, bytes are
 * compared byte for byte, anything else strictly, so a bigint that arrives
 * as a number, or a number as a bool, differs. */
export function same(got: unknown, want: unknown): boolean {
    if (want instanceof Uint8Array) {
        return got instanceof Uint8Array && got.length === want.length && got.every((x, i) => x === want[i]);
    }
    if (typeof want === "object" && want !== null) {
        return typeof got === "object" && got !== null && !(got instanceof Uint8Array);
    }
    return got === want;
}

function show(value: unknown): string {
    if (value instanceof Uint8Array) return `Uint8Array [${value.join(", ")}]`;
    if (typeof value === "bigint") return `${value}n`;
    if (typeof value === "string") return JSON.stringify(value);
    if (typeof value === "object" && value !== null) return "a record";
    return String(value);
}

export class Tally {
    calls = 0;
    failures = 0;

    constructor(readonly who: string) {}

    fail(how: string, what: string, why: string): void {
        ++this.failures;
        console.error(`FAILED: ${this.who}: ${how}: ${what}: ${why}`);
    }

    /** What a host contract implementation checks of argument k; a wrong
     * one throws, which reaches the plug-in as the failure of its call. */
    expect(what: string, got: unknown, want: unknown, k: number): void {
        if (!same(got, want)) {
            this.fail("host contract", what, `argument ${k} arrived as ${show(got)}, not ${show(want)}`);
            throw new Error(`argument ${k} arrived changed`);
        }
    }

    /** One call of a plug-in function: counted, its result checked, a
     * thrown error reported. `want` is undefined for a function without a
     * result. */
    call(how: string, what: string, call: () => unknown, want: unknown): void {
        ++this.calls;
        let got: unknown;
        try {
            got = call();
        } catch (e) {
            this.fail(how, what, `threw: ${(e as Error).message}`);
            return;
        }
        if (!same(got, want)) this.fail(how, what, `returned ${show(got)}, not ${show(want)}`);
    }

    report(): void {
        console.log(`calls: plugin=${this.calls} host=0 peer=0`);
    }
}

/** The runtime as the generated callers see it, finding a guest contract
 * only in the registration `slot`, so that every registration gets a
 * caller of its own (a plug-in may register one contract more than once). */
export class SlotRuntime {
    slot = -1;

    constructor(readonly rt: Runtime) {}

    slotCount(): number {
        return this.rt.lib.symbols.qrt_slot_count(this.rt.qrt);
    }

    findGuestContract(contractId: bigint, _minVersion?: number): number {
        const q = this.rt.lib.symbols;
        if (this.slot >= 0 && BigInt(q.qrt_slot_contract_id(this.rt.qrt, this.slot)) === contractId) return this.slot;
        return 0xFFFFFFFF;
    }
    resolveGuestContractInterface(handle: number) {
        return this.rt.resolveGuestContractInterface(handle);
    }
    revisionCounter(): Deno.PointerValue {
        return this.rt.revisionCounter();
    }
    alloc(size: number, align?: number): Deno.PointerValue {
        return this.rt.alloc(size, align);
    }
    free(ptr: Deno.PointerValue, size: number, align?: number): void {
        this.rt.free(ptr, size, align);
    }
}
