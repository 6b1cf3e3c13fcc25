// The plug-in side's helpers of the smoke round trip, bundled with the
// generated guest: a log of what each plug-in function received and
// returned, and the normal form in which both sides compare values. The
// normal form sees through the views of the QuickJS bridge: a { lo, hi }
// pair or a bigint is its unsigned 64-bit value in decimal, a string or buffer view the
// bytes it points to, a boolean 0 or 1 (the form a peer caller reads). A
// record whose only fields are named like those of a view would be taken for
// one; the harness draws no such names.

/** [function, arguments, result] of every plug-in call, in normal form. */
export let smokeLog: unknown[][] = [];

export function takeLog(): string {
    const log = JSON.stringify(smokeLog);
    smokeLog = [];
    return log;
}

export function norm(v: any, bridge: any): unknown {
    if (v === undefined || v === null) return null;
    if (typeof v === "boolean") return v ? 1 : 0;
    if (typeof v === "number") return v;
    // Not BigInt.asUintN: QuickJS gives -1n for asUintN(64, 2n ** 64n - 1n).
    if (typeof v === "bigint") return String(((v % 18446744073709551616n) + 18446744073709551616n) % 18446744073709551616n);
    // The smoke's strings are ASCII.
    if (typeof v === "string") return Array.from(v, (c: string) => c.charCodeAt(0));
    if (v instanceof Uint8Array) return Array.from(v);
    if (Array.isArray(v)) return v.map((x) => norm(x, bridge));
    const keys = Object.keys(v);
    if (keys.length === 2 && keys[0] === "lo" && keys[1] === "hi") {
        return String(BigInt(v.hi >>> 0) * 4294967296n + BigInt(v.lo >>> 0));
    }
    if (keys[0] === "ptr_lo" && keys[1] === "ptr_hi" && keys[2] === "len" && (keys.length === 3 || (keys.length === 4 && keys[3] === "cap"))) {
        const base = v.ptr_lo + v.ptr_hi * 4294967296;
        const bytes: number[] = [];
        for (let i = 0; i < v.len; i++) bytes.push(bridge.readByte(base + i));
        return bytes;
    }
    // Records as [field, value] pairs: a field may be named like __proto__.
    return ["record", keys.map((k) => [k, norm(v[k], bridge)])];
}

/** A string view (or, with `cap`, a buffer view) of `bytes` in memory of the host allocator. */
export function view(bridge: any, bytes: number[], cap: boolean): any {
    const [lo, hi] = bridge.alloc(bytes.length);
    const base = lo + hi * 4294967296;
    bytes.forEach((b, i) => bridge.writeByte(base + i, b));
    return cap ? { ptr_lo: lo, ptr_hi: hi, len: bytes.length, cap: bytes.length } : { ptr_lo: lo, ptr_hi: hi, len: bytes.length };
}

/** Logs one plug-in call and returns its result. */
export function answer<T>(bridge: any, fn: string, args: unknown[], result: T): T {
    smokeLog.push([fn, norm(args, bridge), norm(result, bridge)]);
    return result;
}
