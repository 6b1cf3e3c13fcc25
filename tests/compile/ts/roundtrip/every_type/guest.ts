// The plug-in author's side of the every_type round trip, bundled with the
// generated guest (copied next to guest/ and built with the README's
// command). It records what each call received, answers with values the
// host checks, and on request calls every host contract function and its
// peer, checking each answer itself.
export * from "./guest/index";
import { setEveryTypeImplFactory, KindPeer } from "./guest/index";
import { HostEveryContract } from "./guest/host_contracts";

type View = { ptr_lo: number; ptr_hi: number; len: number; cap?: number };

function utf8(s: string): number[] {
    const out: number[] = [];
    for (const ch of s) {
        const c = ch.codePointAt(0)!;
        if (c < 0x80) out.push(c);
        else if (c < 0x800) out.push(0xC0 | (c >> 6), 0x80 | (c & 63));
        else if (c < 0x10000) out.push(0xE0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
        else out.push(0xF0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return out;
}

function fromUtf8(b: number[]): string {
    let s = "";
    for (let i = 0; i < b.length;) {
        const c = b[i];
        let cp: number;
        if (c < 0x80) { cp = c; i += 1; }
        else if (c < 0xE0) { cp = ((c & 31) << 6) | (b[i + 1] & 63); i += 2; }
        else if (c < 0xF0) { cp = ((c & 15) << 12) | ((b[i + 1] & 63) << 6) | (b[i + 2] & 63); i += 3; }
        else { cp = ((c & 7) << 18) | ((b[i + 1] & 63) << 12) | ((b[i + 2] & 63) << 6) | (b[i + 3] & 63); i += 4; }
        s += String.fromCodePoint(cp);
    }
    return s;
}

function bytesOf(q: any, v: View): number[] {
    const base = v.ptr_lo + v.ptr_hi * 4294967296;
    const out: number[] = [];
    for (let i = 0; i < v.len; i++) out.push(q.readByte(base + i));
    return out;
}

function textOf(q: any, v: View): string {
    return fromUtf8(bytesOf(q, v));
}

function newView(q: any, bytes: number[]): View {
    const size = bytes.length > 0 ? bytes.length : 1;
    const [lo, hi] = q.alloc(size);
    const base = lo + hi * 4294967296;
    bytes.forEach((b, i) => q.writeByte(base + i, b));
    return { ptr_lo: lo, ptr_hi: hi, len: bytes.length, cap: bytes.length };
}

function release(q: any, v: View, size: number): void {
    q.free(v.ptr_lo, v.ptr_hi, size, 1);
}

function check(what: string, got: unknown, want: unknown): void {
    const g = JSON.stringify(got);
    const w = JSON.stringify(want);
    if (g !== w) throw new Error(`${what}: got ${g}, want ${w}`);
}

function labelJson(q: any, l: any) {
    return {
        text: textOf(q, l.text), bytes: bytesOf(q, l.bytes), cap: l.bytes.cap, id: l.id, delta: l.delta,
        location: l.location, mode: l.mode, flags: l.flags, ok: l.ok, inner: l.inner,
    };
}

// The peer object of this bundle: kept across calls, so a reload of the peer
// is seen through its revision check.
let keptPeer: KindPeer | null = null;

function hostSelfTest(q: any): string {
    const h = HostEveryContract.fromHost(q, { lo: 1, hi: 0 }, 2)!;
    check("scalars", h.scalars(7, { lo: 1, hi: 2 }, { lo: 0xFFFFFFFF, hi: 0xFFFFFFFF }, { lo: 0x1000, hi: 0 }, true, 2.5),
        { lo: 0xFFFFFFFF, hi: 0x7FFFFFFF });
    const text = newView(q, utf8("hé 🙂"));
    const bytes = newView(q, [1, 2, 0, 255]);
    const label = {
        text, bytes, id: { lo: 5, hi: 6 }, delta: { lo: 0xFFFFFFFE, hi: 0xFFFFFFFF }, location: { lo: 0x10, hi: 0x20 },
        mode: 1 as const, flags: 4294967297, ok: true, inner: { a: 1, b: 65535, c: 3 },
    };
    // What a host function returns stays the host's until that function's
    // next call: read, never freed here.
    const back = h.record_in_out(label as any, { a: 9, b: 8, c: 7 });
    release(q, text, text.len);
    release(q, bytes, bytes.len);
    check("record_in_out", labelJson(q, back), {
        text: "back:hé 🙂", bytes: [255, 0, 2, 1], cap: 4, id: { lo: 6, hi: 5 }, delta: { lo: 0xFFFFFFFD, hi: 0xFFFFFFFF },
        location: { lo: 0x11, hi: 0x20 }, mode: 0, flags: 1, ok: false, inner: { a: 7, b: 8, c: 9 },
    });
    const s = h.strings("grüße", new Uint8Array([1, 2, 3]));
    check("strings", textOf(q, s), "grüße/3");
    check("enums", h.enums(1 as any, 1099511627777 as any), 1099511627776);
    const b = h.buffer_out();
    check("buffer_out", [bytesOf(q, b), b.cap], [[9, 8, 7], 3]);
    check("tiny_out", h.tiny_out({ a: 1, b: 2, c: 3 }), { a: 2, b: 4, c: 6 });
    check("u16_out", (h as any).u16_out(65534), 65535);
    try {
        (h as any).u16_out(0);
        return "u16_out(0) did not throw";
    } catch (e) {
        check("host error", (e as Error).message, "host contract call u16_out failed (code 3)");
    }
    // Results of the wrong type or range, which the host's glue refuses
    // (the host side checks what it reported).
    const wrongHost: [string, () => unknown][] = [
        ["u16_out wide", () => (h as any).u16_out(1)],
        ["u16_out bigint", () => (h as any).u16_out(2)],
        ["tiny_out field", () => h.tiny_out({ a: 99, b: 0, c: 0 })],
        ["strings number", () => h.strings("wrong", new Uint8Array(0))],
    ];
    for (const [what, call] of wrongHost) {
        try {
            call();
            return `${what} did not throw`;
        } catch (e) {
            check(what, (e as Error).message, `host contract call ${what.split(" ")[0]} failed (code 3)`);
        }
    }
    return "ok";
}

// Arguments of the wrong type or out of range, refused by the host-contract
// and peer callers with a TypeError before anything is allocated (the host
// side counts the blocks).
function refuseArgs(q: any): string {
    const h = HostEveryContract.fromHost(q, { lo: 1, hi: 0 }, 2)!;
    const p = KindPeer.resolve(q, { lo: 1, hi: 0 });
    if (p === null) return "no peer";
    const view = { ptr_lo: 0, ptr_hi: 0, len: 0 };
    const label = {
        text: view, bytes: { ...view, cap: 0 }, id: { lo: 0, hi: 0 }, delta: { lo: 0, hi: 0 }, location: { lo: 0, hi: 0 },
        mode: 0 as const, flags: 1 as const, ok: true, inner: { a: 0, b: 0, c: 0 },
    };
    const cases: [() => unknown, string][] = [
        [() => h.strings(5 as any, new Uint8Array(0)), "call `strings`: argument `text` is 5, not a string"],
        [() => h.strings("x", [1] as any), "call `strings`: argument `data` is an object, not a Uint8Array"],
        [() => h.u16_out(70000), "call `u16_out`: argument `v` is 70000, not an integer in 0..65535"],
        [() => h.u16_out(1n as any), "call `u16_out`: argument `v` is the bigint 1, not an integer in 0..65535"],
        [() => h.scalars(7, { lo: -1, hi: 0 }, { lo: 0, hi: 0 }, { lo: 0, hi: 0 }, true, 1),
            "call `scalars`: argument `d.lo` is -1, not an integer in 0..4294967295"],
        [() => h.scalars(7, { lo: 0, hi: 0 }, { lo: 0, hi: 0 }, { lo: 0, hi: 0 }, 1 as any, 1),
            "call `scalars`: argument `z` is 1, not a boolean"],
        [() => h.record_in_out({ ...label, text: "s" } as any, { a: 0, b: 0, c: 0 }),
            "call `record_in_out`: argument `label.text` is a string, not an object"],
        [() => h.record_in_out({ ...label, bytes: { ...view } } as any, { a: 0, b: 0, c: 0 }),
            "call `record_in_out`: argument `label.bytes.cap` is undefined, not an integer in 0..4294967295"],
        [() => h.tiny_out({ a: 1, b: 2 } as any), "call `tiny_out`: argument `t.c` is undefined, not an integer in 0..255"],
        [() => h.enums(1, 2 ** 53 as any), "call `enums`: argument `f` is 9007199254740992, not an integer in 0..9007199254740991"],
        [() => p.one_bool(1 as any), "call `one_bool`: argument `v` is 1, not a boolean"],
        [() => p.floats("x" as any), "call `floats`: argument `x` is a string, not a number in the range of f32"],
        // A finite number past the float range would arrive as an infinity.
        [() => p.floats(1e39), "call `floats`: argument `x` is 1e+39, not a number in the range of f32"],
        [() => p.scalars(1, 2, 3, { lo: 4, hi: 0 }, -5, -6, -7, { lo: 8, hi: 0 }, -3.5e38, 2.5, true, { lo: 9, hi: 0 }),
            "call `scalars`: argument `x` is -3.5e+38, not a number in the range of f32"],
        [() => p.one_u64(null as any), "call `one_u64`: argument `v` is null, not an object"],
    ];
    for (const [call, message] of cases) {
        try {
            call();
            return `no error for: ${message}`;
        } catch (e) {
            if (!(e instanceof TypeError)) return `not a TypeError: ${(e as Error).message}`;
            check("refused argument", e.message, message);
        }
    }
    return "ok";
}

// An argument whose field throws when the call packs it, after its check
// and after the argument block was allocated: the block goes back (the host
// side counts the live blocks).
function trickyArgs(q: any): string {
    const h = HostEveryContract.fromHost(q, { lo: 1, hi: 0 }, 2)!;
    let reads = 0;
    const t = {
        a: 1, b: 2,
        get c(): number {
            if (++reads > 1) throw new Error("read twice");
            return 3;
        },
    };
    try {
        h.tiny_out(t);
        return "no error";
    } catch (e) {
        return (e as Error).message;
    }
}

// A host that answers with a view the glue cannot take, a null pointer with
// a length or a length past 2^31 - 1 (the host side registers such a host):
// each call fails.
function badHostResults(q: any): string {
    const h = HostEveryContract.fromHost(q, { lo: 1, hi: 0 }, 2)!;
    const got: string[] = [];
    for (const call of [() => h.strings("a", new Uint8Array(0)), () => h.record_in_out(
        {
            text: { ptr_lo: 0, ptr_hi: 0, len: 0 }, bytes: { ptr_lo: 0, ptr_hi: 0, len: 0, cap: 0 }, id: { lo: 0, hi: 0 },
            delta: { lo: 0, hi: 0 }, location: { lo: 0, hi: 0 }, mode: 0, flags: 1, ok: true, inner: { a: 0, b: 0, c: 0 },
        }, { a: 0, b: 0, c: 0 })]) {
        try {
            call();
            got.push("no error");
        } catch (e) {
            got.push((e as Error).message);
        }
    }
    return JSON.stringify(got);
}

function peerSelfTest(q: any): string {
    if (keptPeer === null) keptPeer = KindPeer.resolve(q, { lo: 1, hi: 0 });
    const p = keptPeer;
    if (p === null) return "no peer";
    const s = p.one_string("hello");
    check("peer one_string", textOf(q, s), "HELLO✓");
    check("peer one_bool", p.one_bool(true), 0);
    check("peer tiny", p.tiny({ a: 1, b: 2, c: 3 }, "x", new Uint8Array([1])), { a: 3, b: 3, c: 1 });
    check("peer scalars", p.scalars(1, 2, 3, { lo: 4, hi: 0 }, -5, -6, -7, { lo: 8, hi: 0 }, 1.5, 2.5, true, { lo: 9, hi: 0 }), -12345);
    try {
        p.one_string("throw");
        return "peer throw did not throw";
    } catch (e) {
        check("peer error", (e as Error).message, "peer call one_string failed (code 3)");
    }
    return "ok";
}

// One wrong result on request (one_string("wrong:NAME")): the next call of
// that function returns it instead of its answer, and the call must fail.
const wrongResults: Record<string, [string, unknown]> = {
    "string": ["fn4", 5],
    "i16-wide": ["fn0", 2 ** 40],
    "i16-fraction": ["fn0", 3.7],
    "u64-half": ["fn1", { lo: -1, hi: 0 }],
    "u64-missing": ["fn1", { lo: 1 }],
    "bool": ["fn2", 1],
    "bytes-view": ["fn3", { ptr_lo: 0, ptr_hi: 0, len: 0, cap: 0 }],
    "record-text": ["fn5", {
        text: { ptr_lo: 0, ptr_hi: 0, len: 0 }, bytes: new Uint8Array(0), id: { lo: 0, hi: 0 }, delta: { lo: 0, hi: 0 },
        location: { lo: 0, hi: 0 }, mode: 0, flags: 1, ok: true, inner: { a: 1, b: 2, c: 3 },
    }],
    "record-inner": ["fn5", {
        text: "t", bytes: new Uint8Array(0), id: { lo: 0, hi: 0 }, delta: { lo: 0, hi: 0 },
        location: { lo: 0, hi: 0 }, mode: 0, flags: 1, ok: true, inner: { a: 1, b: 70000, c: 3 },
    }],
    "flags": ["fn7", 2 ** 53],
    "enum": ["fn8", 70000],
    "empty-record": ["fn9", 5],
    "pointer": ["fn10", null],
    "float": ["fn11", "x"],
};
let wrong: [string, unknown] | null = null;
function answer<T>(fn: string, value: T): T {
    if (wrong === null || wrong[0] !== fn) return value;
    const w = wrong[1];
    wrong = null;
    return w as T;
}

setEveryTypeImplFactory((bridge, hostLo, hostHi) => {
    const q = bridge;
    let last: unknown = null;
    if (hostLo !== 1 || hostHi !== 0) throw new Error("factory: wrong host pointer");
    return {
        fn0: (a, b, c, d, e, f, g, h, x, y, z, p) => { last = [a, b, c, d, e, f, g, h, x, y, z, p]; return answer("fn0", -12345); },
        fn1: (v) => { last = v; return answer("fn1", { lo: v.hi, hi: v.lo }); },
        fn2: (v) => { last = v; return answer("fn2", !v); },
        // Strings and bytes are returned as plain values: the glue copies them
        // into the call's arena, and the plug-in keeps nothing.
        fn3: (data) => {
            const got = bytesOf(q, data);
            last = [got, data.cap];
            return answer("fn3", new Uint8Array(got.slice().reverse().concat([0xFF])));
        },
        fn4: (text) => {
            const t = textOf(q, text);
            if (t === "last") return JSON.stringify(last);
            if (t === "selftest-host") return hostSelfTest(q);
            if (t === "selftest-peer") return peerSelfTest(q);
            if (t === "refuse-args") return refuseArgs(q);
            if (t === "tricky-args") return trickyArgs(q);
            if (t === "bad-host-results") return badHostResults(q);
            if (t === "peer-gone") {
                try {
                    keptPeer!.one_bool(true);
                    return "no error";
                } catch (e) {
                    return (e as Error).message;
                }
            }
            // A failure that carries a code of 0 is a failure all the same.
            if (t === "throw") throw Object.assign(new Error("asked to throw"), { code: 0 });
            if (t.startsWith("wrong:")) {
                wrong = wrongResults[t.slice(6)] ?? null;
                return wrong === null ? "no such wrong result" : "ok";
            }
            last = t;
            return answer("fn4", t.toUpperCase() + "✓");
        },
        fn5: (label) => {
            last = labelJson(q, label);
            return answer("fn5", {
                text: "re:" + textOf(q, label.text), bytes: new Uint8Array(bytesOf(q, label.bytes).concat([42])),
                id: { lo: label.id.hi, hi: label.id.lo }, delta: label.delta,
                location: label.location, mode: label.mode, flags: label.flags, ok: !label.ok,
                inner: { a: label.inner.c, b: label.inner.b, c: label.inner.a },
            });
        },
        fn6: (t, text, data) => {
            last = [t, textOf(q, text), bytesOf(q, data)];
            return { a: t.c, b: t.b + 1, c: t.a };
        },
        fn7: (m, f) => { last = [m, f]; return answer("fn7", f); },
        fn8: (f) => { last = f; return answer("fn8", (f === 1099511627777 ? 1 : 0) as any); },
        fn9: (n) => { last = n; return answer("fn9", {}); },
        fn10: (p) => { last = p; return answer("fn10", { lo: p.lo + 1, hi: p.hi }); },
        fn11: (x) => { last = x; return answer("fn11", x * 2); },
    };
});
