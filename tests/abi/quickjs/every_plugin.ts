// The every-type plug-in in TypeScript (tests/abi/every_type.md), over the
// guest side generated from tests/fixtures/abi/every_type/bundle.toml,
// bundled with rolldown (--name quillmar_bundle) and run by the QuickJS loader
// stand-in (loader.c). Byte results and a returned record's texts and bytes
// are plain values: the generated wrapper copies them into the caller's call
// arena, so the plug-in keeps and frees nothing of what it returned.
export * from "./guest/index";
import { setEveryTypeImplFactory, KindPeer } from "./guest/index";
import { HostEveryContract } from "./guest/host_contracts";
import type { Flags } from "./guest/types";

// deno-lint-ignore no-explicit-any
type Bridge = any;
type View = { ptr_lo: number; ptr_hi: number; len: number; cap?: number };
type Word64 = { lo: number; hi: number };

const A = 1;
const B = 2 ** 40;

function fail(what: string): never {
    throw new Error(`every-type guest (QuickJS): ${what}`);
}
function expect(ok: boolean, what: string): void {
    if (!ok) fail(what);
}

const toBig = (w: Word64): bigint => (BigInt(w.hi) << 32n) | BigInt(w.lo);
const signed = (w: Word64): bigint => BigInt.asIntN(64, toBig(w));
function word64(v: bigint): Word64 {
    const u = BigInt.asUintN(64, v);
    return { lo: Number(u & 0xFFFFFFFFn), hi: Number(u >> 32n) };
}
// A 64-bit enum arrives and leaves as one number (exact below 2^53).
const flagHalves = (f: number): Word64 => ({ lo: f % 4294967296, hi: Math.floor(f / 4294967296) });
const flagNumber = (w: Word64): number => (w.lo >>> 0) + (w.hi >>> 0) * 4294967296;
function xorFlags(f: number, g: number): number {
    const a = flagHalves(f), b = flagHalves(g);
    return flagNumber({ lo: (a.lo ^ b.lo) >>> 0, hi: (a.hi ^ b.hi) >>> 0 });
}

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

// UTF-8 to a string, each maximal invalid subpart as one U+FFFD (as
// TextDecoder does; QuickJS has none).
function fromUtf8(b: number[]): string {
    let s = "";
    for (let i = 0; i < b.length;) {
        const c = b[i];
        const need = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? (c <= 0xEF ? 2 : 0) : c >= 0xC2 ? 1 : 0;
        if (c < 0x80) {
            s += String.fromCharCode(c);
            i += 1;
            continue;
        }
        let cp = need === 3 ? c & 7 : need === 2 ? c & 15 : c & 31;
        let k = 1;
        for (; need !== 0 && k <= need; k++) {
            const n = b[i + k];
            let lo = 0x80, hi = 0xBF;
            if (k === 1 && c === 0xE0) lo = 0xA0;
            if (k === 1 && c === 0xED) hi = 0x9F;
            if (k === 1 && c === 0xF0) lo = 0x90;
            if (k === 1 && c === 0xF4) hi = 0x8F;
            if (n === undefined || n < lo || n > hi) break;
            cp = (cp << 6) | (n & 63);
        }
        if (need !== 0 && k > need) {
            s += String.fromCodePoint(cp);
            i += need + 1;
        } else {
            s += "\uFFFD";
            i += need === 0 ? 1 : k;
        }
    }
    return s;
}

function bytesOf(q: Bridge, v: View): number[] {
    const base = v.ptr_lo + v.ptr_hi * 4294967296;
    const out: number[] = [];
    for (let i = 0; i < v.len; i++) out.push(q.readByte(base + i));
    return out;
}
const textOf = (q: Bridge, v: View): string => fromUtf8(bytesOf(q, v));
const same = (a: number[], b: number[]): boolean => a.length === b.length && a.every((x, i) => x === b[i]);

// Bytes in a block of the bridge, released by `release`.
function newView(q: Bridge, bytes: number[]): View & { size: number } {
    const size = bytes.length > 0 ? bytes.length : 1;
    const [lo, hi] = q.alloc(size);
    const base = lo + hi * 4294967296;
    bytes.forEach((b, i) => q.writeByte(base + i, b));
    return { ptr_lo: lo, ptr_hi: hi, len: bytes.length, cap: bytes.length, size };
}
const release = (q: Bridge, v: View & { size: number }): void => q.free(v.ptr_lo, v.ptr_hi, v.size, 1);

// The invalid-text round (tests/abi/cpp/invalid_text.hpp): the texts a C++
// side sends, and the letters of what arrived.
const SENT: number[][] = [
    [0x61, 0x62, 0xE2, 0x82],
    [0x61, 0x80, 0x62],
    [0x61, 0xED, 0xA0, 0x80, 0x62],
    [0x61, 0xC0, 0x80, 0x62],
    utf8("n\0l é \u{1F600}"),
];
const REPLACED: number[][] = [utf8("ab\uFFFD"), utf8("a\uFFFDb"), utf8("a\uFFFD\uFFFD\uFFFDb"), utf8("a\uFFFD\uFFFDb"), SENT[4]];
const outcome = (k: number, got: number[] | null): string =>
    got === null ? "F" : same(got, SENT[k]) ? "B" : same(got, REPLACED[k]) ? "R" : "X";
const letterCode = (letters: string): number =>
    [...letters].reduce((total, c, k) => total + "FBRX".indexOf(c) * 4 ** k, 0);

function crossCheck(q: Bridge, host: Word64): void {
    const h = HostEveryContract.fromHost(q, host);
    if (h === null) return fail("host.every does not resolve");
    expect(signed(h.scalars(0xC3, word64(0xFEDCBA9876543210n), word64(-77n), word64(0x2000n), false, 0.125)) ===
        -9000000000123n, "host scalars");
    const text = newView(q, utf8("label-text"));
    const bytes = newView(q, [5, 6, 7]);
    const sent = {
        text, bytes, id: word64(1000n), delta: word64(-50n), location: word64(0x3000n), mode: 1 as const,
        flags: A + B, ok: true, inner: { a: 9, b: 0x1234, c: 11 },
    };
    try {
        // deno-lint-ignore no-explicit-any
        const got = h.record_in_out(sent as any, { a: 21, b: 0x4321, c: 23 });
        expect(textOf(q, got.text) === "host:label-text" && same(bytesOf(q, got.bytes), [5, 6, 7, 21]),
            "host record_in_out: views");
        expect(toBig(got.id) === 2000n && signed(got.delta) === BigInt(-50 + 0x4321) && toBig(got.location) === 0x3000n &&
            got.mode === 1 && got.flags === A && got.ok === false, "host record_in_out: scalars");
        expect(got.inner.a === 21 && got.inner.b === 0x4321 && got.inner.c === 23, "host record_in_out: inner");
        expect(textOf(q, h.strings("grüße", new Uint8Array([1, 2, 3, 4, 5, 6]))) === "grüße/6", "host strings");
        expect(textOf(q, h.strings("", new Uint8Array(0))) === "/0", "host strings, empty");
        expect(h.enums(1, A as Flags) === B && h.enums(0, A as Flags) === A + B, "host enums");
        expect(same(bytesOf(q, h.buffer_out()), [0xDE, 0xAD, 0xBE, 0xEF]), "host buffer_out");
        const r = h.tiny_out({ a: 1, b: 0x0302, c: 3 });
        expect(r.a === 3 && r.b === 1 && r.c === 2, "host tiny_out");
        // deno-lint-ignore no-explicit-any
        expect((h as any).u16_out(0x1234) === 0xEDCB, "host u16_out");
        // The host panics on a = 0: the caller throws.
        let threw = false;
        try {
            h.scalars(0, word64(1n), word64(2n), word64(0n), true, 3);
        } catch (_) {
            threw = true;
        }
        expect(threw, "host scalars after a panic throws");

        const p = KindPeer.resolve(q, host);
        if (p === null) return fail("the peer does not resolve");
        expect(p.scalars(0x81, 0x8102, 0x81020304, word64(0x8102030405060708n), -7, -300, -70000, word64(-5000000000n), 1.5,
            -2.25, true, word64(0x1000n)) === -1234, "peer scalars");
        // deno-lint-ignore no-explicit-any
        expect(toBig((p as any).one_u64(word64(0x0123456789ABCDEFn))) === BigInt.asUintN(64, ~0x0123456789ABCDEFn),
            "peer one_u64");
        expect(p.one_bool(false) === 1, "peer one_bool");
        expect(same(bytesOf(q, p.one_buffer(new Uint8Array([0x10, 0x20]))), [0xDF, 0xEF]), "peer one_buffer");
        expect(textOf(q, p.one_string("peer")) === "<peer>", "peer one_string");
        // deno-lint-ignore no-explicit-any
        const pl = p.one_record(sent as any);
        expect(textOf(q, pl.text) === "[label-text]" && same(bytesOf(q, pl.bytes), [7, 6, 5]), "peer one_record: views");
        expect(toBig(pl.id) === 1001n && signed(pl.delta) === -51n && toBig(pl.location) === 0x3001n && pl.mode === 0 &&
            pl.flags === B && pl.ok === false && pl.inner.a === 10 && pl.inner.b === 0x1235 && pl.inner.c === 12,
            "peer one_record: scalars");
        const pt = p.tiny({ a: 1, b: 2, c: 3 }, "abc", new Uint8Array([0x0F, 1]));
        expect(pt.a === 4 && pt.b === 4 && pt.c === (3 ^ 0x0F), "peer tiny");
        expect(p.enums(0, B as Flags) === A + B, "peer enums");
        expect(p.one_enum(B as Flags) === 1, "peer one_enum");
        p.empty_record({});
        expect(toBig(p.pointer(word64(0x4000n))) === 0x4001n, "peer pointer");
        expect(p.floats(0.25) === 0.5, "peer floats");
        threw = false;
        try {
            p.floats(-1);
        } catch (_) {
            threw = true;
        }
        expect(threw, "a failing peer call throws");
    } finally {
        release(q, text);
        release(q, bytes);
    }
}

// Each text of the invalid-text round asked of a C++ host: the view carries
// the bytes as they are.
function askInvalidText(q: Bridge, host: Word64): number {
    const h = HostEveryContract.fromHost(q, host);
    if (h === null) return fail("host.every does not resolve");
    let letters = "";
    for (let k = 0; k < SENT.length; k++) {
        let got: number[] | null = null;
        try {
            got = bytesOf(q, h.strings(`invalid:${k}`, new Uint8Array(0)));
        } catch (_) {
            got = null;
        }
        letters += outcome(k, got);
    }
    return letterCode(letters);
}

setEveryTypeImplFactory((bridge, hostLo, hostHi) => {
    const q = bridge;
    const host = { lo: hostLo, hi: hostHi };
    return {
        fn0: (a, b, c, d, e, f, g, h, x, y, z, p) => {
            expect(a === 0x81 && b === 0x8102 && c === 0x81020304 && toBig(d) === 0x8102030405060708n, "scalars: unsigned");
            expect(e === -7 && f === -300 && g === -70000 && signed(h) === -5000000000n, "scalars: signed");
            expect(x === 1.5 && y === -2.25 && z === true && toBig(p) === 0x1000n, "scalars: float, bool, ptr");
            return -1234;
        },
        fn1: (v) => word64(~toBig(v)),
        fn2: (v) => !v,
        fn3: (data) => new Uint8Array(bytesOf(q, data).reverse().map((x) => x ^ 0xFF)),
        fn4: (text) => "<" + textOf(q, text) + ">",
        fn5: (l) => {
            return {
                text: "[" + textOf(q, l.text) + "]",
                bytes: new Uint8Array(bytesOf(q, l.bytes).reverse()),
                id: word64(toBig(l.id) + 1n),
                delta: word64(signed(l.delta) - 1n),
                location: word64(toBig(l.location) + 1n),
                mode: l.mode === 1 ? 0 : 1,
                flags: xorFlags(l.flags, A) as Flags,
                ok: !l.ok,
                inner: { a: (l.inner.a + 1) & 0xFF, b: (l.inner.b + 1) & 0xFFFF, c: (l.inner.c + 1) & 0xFF },
            };
        },
        fn6: (t, text, data) => {
            const d = bytesOf(q, data);
            return { a: (t.a + text.len) & 0xFF, b: (t.b + d.length) & 0xFFFF, c: t.c ^ (d.length > 0 ? d[0] : 0) };
        },
        fn7: (m, f) => xorFlags(f, m === 1 ? B : A) as Flags,
        fn8: (f) => (flagHalves(f).hi & (B / 4294967296)) !== 0 ? 1 : 0,
        fn9: () => ({}),
        fn10: (p) => word64(toBig(p) + 1n),
        fn11: (x) => {
            if (x === -1) throw new Error("asked to fail");
            if (x === -2) throw new Error("asked to panic");
            if (x === 77) {
                crossCheck(q, host);
                return 1;
            }
            if (x === 80) return askInvalidText(q, host);
            return x * 2;
        },
    };
});
