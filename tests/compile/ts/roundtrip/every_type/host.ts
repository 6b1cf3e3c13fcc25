// The Deno host side of the every_type round trip: the generated host
// callers drive the generated QuickJS guest (bundle.js, loaded twice: the
// bundle under test and its peer), with every type in every position, the
// guest's calls of the host contract and of its peer, errors, reloads and
// unloads. Every native access on both sides is checked by the testbed.
import { AbiErrorCode, ContractError, EVERY_KIND_CONTRACT_ID, EveryKindContract } from "./gen/host/callers.ts";
import { createHostEveryVtable } from "./gen/host/interface_factories.ts";
import { HOSTEVERY_CONTRACT_ID } from "./gen/host/contracts.ts";
import type { HostEvery } from "./gen/host/contracts.ts";
import { buildHostContractInterface } from "quillmar";
import { Flags, Mode } from "./gen/host/types.ts";
import type { Label, Tiny } from "./gen/host/types.ts";
import { memory, TestRuntime } from "testbed";

let failures = 0;
let passed = 0;
function json(v: unknown): string {
    return JSON.stringify(v, (_k, x) => (typeof x === "bigint" ? `${x}n` : x instanceof Uint8Array ? [...x] : x));
}
function check(what: string, got: unknown, want: unknown): void {
    if (json(got) === json(want)) {
        passed++;
    } else {
        failures++;
        console.error(`FAIL ${what}: got ${json(got)}, want ${json(want)}`);
    }
}
function throws(what: string, f: () => unknown, message: string): void {
    try {
        f();
        check(`${what} throws`, "no error", message);
    } catch (e) {
        check(`${what} throws`, (e as Error).message, message);
    }
}

const hostImpl: HostEvery = {
    Scalars(a, d, h, p, z, y) {
        check("host Scalars args", [a, d, h, p, z, y], [7, (2n << 32n) + 1n, -1n, 0x1000n, true, 2.5]);
        return 0x7FFFFFFFFFFFFFFFn;
    },
    RecordInOut(label, t) {
        check("host RecordInOut args", [label, t], [{
            text: "hé 🙂", bytes: new Uint8Array([1, 2, 0, 255]), id: (6n << 32n) + 5n, delta: -2n,
            location: 0x2000000010n, mode: 1, flags: 4294967297, ok: true, inner: { a: 1, b: 65535, c: 3 },
        }, { a: 9, b: 8, c: 7 }]);
        return {
            text: "back:" + label.text, bytes: label.bytes.slice().reverse(), id: (5n << 32n) + 6n, delta: -3n,
            location: label.location + 1n, mode: 0, flags: 1, ok: false, inner: { a: t.c, b: t.b, c: t.a },
        };
    },
    // A few arguments ask for a result of the wrong type or range, which
    // the generated entry refuses before it stores anything.
    Strings(text, data) {
        if (text === "wrong") return 5 as never;
        return `${text}/${data.length}`;
    },
    Enums(m, f) {
        check("host Enums args", [m, f], [1, 1099511627777]);
        return 1099511627776;
    },
    BufferOut() {
        return new Uint8Array([9, 8, 7]);
    },
    TinyOut(t) {
        if (t.a === 99) return { a: 1, b: 1.5, c: 1 };
        return { a: t.a * 2, b: t.b * 2, c: t.c * 2 };
    },
    U16Out(v) {
        // A failure that carries a code of 0 is a failure all the same.
        if (v === 0) throw Object.assign(new Error("zero"), { code: 0 });
        if (v === 1) return 70000;
        if (v === 2) return 1n as never;
        return v + 1;
    },
};

const bundle = Deno.readTextFileSync(Deno.args[0]);
const rt = new TestRuntime();
const hostEvery = createHostEveryVtable(rt, () => hostImpl);
rt.registerHostContract(hostEvery);
let a = rt.load("bundle", bundle);
let b = rt.load("peer", bundle);

const c = EveryKindContract.create(rt);
if (c === null) throw new Error("EveryKindContract.create returned null");
check("isValid", c.isValid(), true);
const last = () => JSON.parse(c.one_string("last"));

check("scalars", c.scalars(255, 65535, 4294967295, 0xFFFFFFFFFFFFFFFFn, -128, -32768, -2147483648, -9007199254740993n, 1.5, -0.25, true, 0x123456789ABCn), -12345);
check("scalars received", last(), [255, 65535, 4294967295, { lo: 4294967295, hi: 4294967295 }, -128, -32768, -2147483648,
    { lo: 4294967295, hi: 4292870143 }, 1.5, -0.25, true, { lo: 0x56789ABC, hi: 0x1234 }]);
check("one_u64", c.one_u64(0x0000000100000002n), 0x0000000200000001n);
check("one_bool", [c.one_bool(true), c.one_bool(false)], [false, true]);
check("one_buffer", c.one_buffer(new Uint8Array([1, 2, 3])), new Uint8Array([3, 2, 1, 0xFF]));
check("one_buffer received", last(), [[1, 2, 3], 3]);
check("one_buffer empty", c.one_buffer(new Uint8Array(0)), new Uint8Array([0xFF]));
check("one_string", c.one_string("grüße 🙂"), "GRÜSSE 🙂✓");
check("one_string empty", c.one_string(""), "✓");
const label: Label = {
    text: "ünï", bytes: new Uint8Array([7, 0, 7]), id: 0xFFFFFFFF00000001n, delta: -5n, location: 0xDEADBEEFn,
    mode: Mode.On, flags: Flags.AB, ok: true, inner: { a: 200, b: 40000, c: 1 },
};
// The callers take and return the types that host/types.ts declares.
const record: Label = c.one_record(label);
check("one_record", record, {
    text: "re:ünï", bytes: new Uint8Array([7, 0, 7, 42]), id: 0x00000001FFFFFFFFn, delta: -5n, location: 0xDEADBEEFn,
    mode: 1, flags: 1099511627777, ok: false, inner: { a: 1, b: 40000, c: 200 },
});
check("one_record received", last(), {
    text: "ünï", bytes: [7, 0, 7], cap: 3, id: { lo: 1, hi: 0xFFFFFFFF }, delta: { lo: 0xFFFFFFFB, hi: 0xFFFFFFFF },
    location: { lo: 0xDEADBEEF, hi: 0 }, mode: 1, flags: 1099511627777, ok: true, inner: { a: 200, b: 40000, c: 1 },
});
const tiny: Tiny = c.tiny({ a: 1, b: 2, c: 3 }, "t", new Uint8Array([5]));
check("tiny", tiny, { a: 3, b: 3, c: 1 });
check("tiny received", last(), [{ a: 1, b: 2, c: 3 }, "t", [5]]);
check("enums", c.enums(1, 1099511627776), 1099511627776);
check("enums received", last(), [1, 1099511627776]);
check("u64 enum constants", [Flags.A, Flags.B, Flags.AB], [1, 1099511627776, 1099511627777]);
const modes: Mode[] = [c.one_enum(Flags.AB), c.one_enum(Flags.A)];
check("one_enum", modes, [Mode.On, Mode.Off]);
check("empty_record", c.empty_record({}), {});
check("pointer", c.pointer(0x7FFF00000010n), 0x7FFF00000011n);
check("floats", c.floats(1.25), 2.5);
// Infinities and NaN are floats; a number that rounds to the largest float
// is one too.
check("floats at the edges", [c.floats(-Infinity), c.floats(NaN), c.floats(3.4028235e38)].map(String),
    ["-Infinity", "NaN", String(2 * 3.4028234663852886e38)]);

// The guest calls every host contract function, and its peer.
check("guest calls the host", c.one_string("selftest-host"), "ok");
// A host implementation's result of the wrong type or range fails the
// plug-in's call as Panic, with the reason as the message.
check("host results refused", rt.guestErrors.splice(0), [
    "host: zero",
    "host: result of `u16_out`: 70000 is not an integer in 0..65535",
    "host: result of `u16_out`: the bigint 1 is not an integer in 0..65535",
    "host: result of `tiny_out` at .b: 1.5 is not an integer in 0..65535",
    "host: result of `strings`: 5 is not a string",
]);
check("guest calls its peer", c.one_string("selftest-peer"), "ok");

// The host-contract and peer callers of the plug-in refuse wrong arguments
// before they allocate: the call allocates its own argument only.
{
    const allocs = memory.allocs;
    check("guest callers refuse arguments", c.one_string("refuse-args"), "ok");
    check("guest callers allocate nothing for refused arguments", memory.allocs - allocs, 1);
    const live = memory.liveHeapBlocks();
    check("a guest caller's argument that throws while it is packed", c.one_string("tricky-args"), "read twice");
    check("no block left by the guest caller that threw", memory.liveHeapBlocks(), live);
}

// A view that the other side hands over whose bytes the glue cannot take
// fails the call wherever it arrives, in a record too: a null pointer beside
// a length that is not 0; a length that QuickJS cannot hold (more than
// 2^31 - 1 bytes, over 5 real bytes: its low 32 bits alone would read
// "smoke"); a length past 2^53 - 1, which no number holds exactly and no
// ArrayBuffer may have in Deno. A Deno host takes any length up to that
// whole, as the ABI says (more than the testbed's 5 bytes here, so not
// driven).
{
    const smoke = memory.alloc(5);
    {
        const [dv, off] = memory.dv(smoke, 5, "smoke");
        [..."smoke"].forEach((ch, i) => dv.setUint8(off + i, ch.charCodeAt(0)));
    }
    const NULL = [0, 2n] as const;
    const LONG31 = [smoke, 2n ** 31n + 5n] as const;
    const LONG32 = [smoke, 2n ** 32n + 5n] as const;
    const LONG53 = [smoke, 2n ** 53n] as const;
    const LONG64 = [smoke, 2n ** 64n - 1n] as const;
    type Bad = readonly [number, bigint];
    const block = (size: number, at: number, [addr, len]: Bad) => {
        const b = new Uint8Array(size);
        const dv = new DataView(b.buffer);
        dv.setBigUint64(at, BigInt(addr), true);
        dv.setBigUint64(at + 8, len, true);
        return b;
    };
    // As an argument of a plug-in function (handed over by the runtime's
    // dispatch as it stands): directly, packed, in a record.
    const view = rt.resolveGuestContractInterface(rt.findGuestContract(EVERY_KIND_CONTRACT_ID))!;
    const instance = view.createInstance();
    const out = new Uint8Array(88);
    for (const [slot, size, at, bad, message] of [
        [4, 16, 0, [0, 5n], "argument `text` of `one_string`: a null pointer with length 5"],
        [5, 88, 16, [0, 3n], "argument `label` of `one_record` at .bytes: a null pointer with length 3"],
        [4, 16, 0, LONG31, "argument `text` of `one_string`: length 2147483653 is more than 2147483647 bytes"],
        [4, 16, 0, LONG32, "argument `text` of `one_string`: length 4294967301 is more than 2147483647 bytes"],
        [6, 48, 8, LONG32, "argument `text` of `tiny`: length 4294967301 is more than 2147483647 bytes"],
        [6, 48, 24, LONG64, "argument `data` of `tiny`: length 18446744073709551615 is more than 2147483647 bytes"],
        [5, 88, 16, LONG32, "argument `label` of `one_record` at .bytes: length 4294967301 is more than 2147483647 bytes"],
    ] as const) {
        const what = `bad view to fn${slot} (${bad[1]})`;
        check(what, view.dispatch(slot, instance, Deno.UnsafePointer.of(block(size, at, bad)), Deno.UnsafePointer.of(out)), 3);
        check(`${what} reported`, rt.guestErrors.pop(), message);
    }
    view.destroyInstance(instance);
    // As an argument of a host implementation.
    for (const [at, bad, message] of [
        [0, [0, 4n], "argument `text` of `strings`: a null pointer with length 4"],
        [0, LONG53, "argument `text` of `strings`: length 9007199254740992 is more than 9007199254740991 bytes"],
        [16, LONG64, "argument `data` of `strings`: length 18446744073709551615 is more than 9007199254740991 bytes"],
    ] as const) {
        throws(`bad view to a host implementation (${bad[1]})`, () => hostEvery.call(hostEvery.newInstance(), 2,
            Deno.UnsafePointer.of(block(40, at, bad)), Deno.UnsafePointer.of(new Uint8Array(16))), message);
    }
    // As a result of a host function, to the plug-in's host-contract caller.
    let answer: Bad = NULL;
    const badResults = (_impl: unknown, _args: Deno.PointerValue, out: Deno.PointerValue, size: number) => {
        new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(out!, size)).set(block(size, 0, answer));
        return 0;
    };
    const failing = () => 1;
    rt.registerHostContract(buildHostContractInterface({
        contractIdLo: Number(HOSTEVERY_CONTRACT_ID & 0xFFFFFFFFn), contractIdHi: Number(HOSTEVERY_CONTRACT_ID >> 32n),
        major: 2, minor: 1, singleton: false, factory: () => ({}),
        methods: [failing, (i, a, o) => badResults(i, a, o, 88), (i, a, o) => badResults(i, a, o, 16)],
    }));
    for (const [bad, said] of [
        [NULL, "a null pointer with length 2"],
        [LONG31, "length 2147483653 is more than 2147483647 bytes"],
        [LONG32, "length 4294967301 is more than 2147483647 bytes"],
    ] as const) {
        answer = bad;
        check(`bad views from the host (${bad[1]})`, JSON.parse(c.one_string("bad-host-results")),
            [`result of \`strings\`: ${said}`, `result of \`record_in_out\` at .text: ${said}`]);
    }
    rt.registerHostContract(hostEvery);
    // As a result of a plug-in function, to the Deno host's caller: a
    // runtime whose plug-in answers with bad views.
    const badPlugin = EveryKindContract.create({
        findGuestContract: () => 1,
        resolveGuestContractInterface: () => ({
            isValid: () => true,
            functionCount: () => 12,
            createInstance: () => new Uint8Array(8),
            destroyInstance: () => {},
            dispatch: (slot: number, _instance: Uint8Array, _args: Deno.PointerValue, out: Deno.PointerValue) => {
                const size = slot === 5 ? 88 : slot === 3 ? 24 : 16;
                new Uint8Array(Deno.UnsafePointerView.getArrayBuffer(out!, size)).set(block(size, slot === 5 ? 16 : 0, answer));
                return 0;
            },
        }),
        revisionCounter: () => null,
        alloc: (size: number, align?: number) => rt.alloc(size, align),
        free: (p: Deno.PointerValue, size: number, align?: number) => rt.free(p, size, align),
    })!;
    for (const [bad, call, message] of [
        [NULL, () => badPlugin.one_string("x"), "result of `one_string`: a null pointer with length 2"],
        [NULL, () => badPlugin.one_buffer(new Uint8Array(1)), "result of `one_buffer`: a null pointer with length 2"],
        [NULL, () => badPlugin.one_record(label), "result of `one_record` at .bytes: a null pointer with length 2"],
        [LONG53, () => badPlugin.one_string("x"), "result of `one_string`: length 9007199254740992 is more than 9007199254740991 bytes"],
        [LONG64, () => badPlugin.one_buffer(new Uint8Array(1)),
            "result of `one_buffer`: length 18446744073709551615 is more than 9007199254740991 bytes"],
        [LONG53, () => badPlugin.one_record(label),
            "result of `one_record` at .bytes: length 9007199254740992 is more than 9007199254740991 bytes"],
    ] as const) {
        answer = bad;
        try {
            call();
            check(message, "no error", message);
        } catch (e) {
            check(message, [e instanceof ContractError ? e.code : -1, (e as Error).message], [AbiErrorCode.InvalidPointer, message]);
        }
    }
    memory.free(smoke, 5);
}

// Errors: a guest that throws reports a status; the caller throws.
throws("guest error", () => c.one_string("throw"), "call `one_string` failed: AbiError code 3");
try {
    c.one_string("throw");
} catch (e) {
    check("a failed call's error", [e instanceof ContractError, e instanceof ContractError ? e.code : -1], [true, 3]);
}
// The lowest major version accepted: the plug-in's contract is major 1.
check("create with major 2", EveryKindContract.create(rt, 2), null);

// A result of the wrong type, or out of its type's range, fails the call
// with the wrapper's error; nothing of it reaches the host as a value.
const wrongCalls: [string, () => unknown, string, string][] = [
    ["string", () => c.one_string("x"), "one_string", "result of `one_string`: 5 is not a string"],
    ["i16-wide", () => c.scalars(0, 0, 0, 0n, 0, 0, 0, 0n, 0, 0, false, 0n), "scalars",
        "result of `scalars`: 1099511627776 is not an integer in -32768..32767"],
    ["i16-fraction", () => c.scalars(0, 0, 0, 0n, 0, 0, 0, 0n, 0, 0, false, 0n), "scalars",
        "result of `scalars`: 3.7 is not an integer in -32768..32767"],
    ["u64-half", () => c.one_u64(1n), "one_u64", "result of `one_u64`.lo: -1 is not an integer in 0..4294967295"],
    ["u64-missing", () => c.one_u64(1n), "one_u64", "result of `one_u64`.hi: undefined is not an integer in 0..4294967295"],
    ["bool", () => c.one_bool(true), "one_bool", "result of `one_bool`: 1 is not a boolean"],
    ["bytes-view", () => c.one_buffer(new Uint8Array(1)), "one_buffer", "result of `one_buffer`: an object is not a Uint8Array"],
    ["record-text", () => c.one_record(label), "one_record", "result of `one_record` at .text: an object is not a string"],
    ["record-inner", () => c.one_record(label), "one_record",
        "result of `one_record` at .inner.b: 70000 is not an integer in 0..65535"],
    ["flags", () => c.enums(0, 1), "enums", "result of `enums`: 9007199254740992 is not an integer in 0..9007199254740991"],
    ["enum", () => c.one_enum(Flags.A), "one_enum", "result of `one_enum`: 70000 is not an integer in 0..65535"],
    ["empty-record", () => c.empty_record({}), "empty_record", "result of `empty_record`: 5 is not an object"],
    ["pointer", () => c.pointer(1n), "pointer", "result of `pointer`: null is not an object"],
    ["float", () => c.floats(1), "floats", "result of `floats`: a string is not a number"],
];
for (const [name, call, fn, message] of wrongCalls) {
    check(`wrong result ${name} asked`, c.one_string(`wrong:${name}`), "ok");
    throws(`wrong result ${name}`, call, `call \`${fn}\` failed: AbiError code 3`);
    check(`wrong result ${name} reported`, rt.guestErrors.pop(), message);
}

// A wrong-typed argument (a JavaScript caller, a cast) is refused with a
// TypeError naming the function and the parameter, before anything is
// allocated; and what a call allocated goes back on every way out of it.
const allocsBefore = memory.allocs;
const liveBeforeRefused = memory.liveHeapBlocks();
const refused: [string, () => unknown, string][] = [
    ["null string", () => c.one_string(null as never), "call `one_string`: argument `text` is null, not a string"],
    ["number string", () => c.one_string(42 as never), "call `one_string`: argument `text` is 42, not a string"],
    ["string bytes", () => c.one_buffer("abc" as never), "call `one_buffer`: argument `data` is a string, not a Uint8Array"],
    ["fraction i32", () => c.scalars(0, 0, 0, 0n, 0, 0, 1.9, 0n, 0, 0, false, 0n),
        "call `scalars`: argument `g` is 1.9, not an integer in -2147483648..2147483647"],
    ["wide u8", () => c.scalars(256, 0, 0, 0n, 0, 0, 0, 0n, 0, 0, false, 0n),
        "call `scalars`: argument `a` is 256, not an integer in 0..255"],
    ["number u64", () => c.one_u64(1 as never), "call `one_u64`: argument `v` is 1, not a bigint in 0..18446744073709551615"],
    ["negative u64", () => c.one_u64(-1n), "call `one_u64`: argument `v` is the bigint -1, not a bigint in 0..18446744073709551615"],
    ["bigint i8", () => c.scalars(0, 0, 0, 0n, 1n as never, 0, 0, 0n, 0, 0, false, 0n),
        "call `scalars`: argument `e` is the bigint 1, not an integer in -128..127"],
    ["number bool", () => c.one_bool(1 as never), "call `one_bool`: argument `v` is 1, not a boolean"],
    ["missing field", () => c.one_record({ text: "t" } as never),
        "call `one_record`: argument `label.bytes` is undefined, not a Uint8Array"],
    ["fraction field", () => c.one_record({ ...label, inner: { a: 1, b: 1.5, c: 1 } }),
        "call `one_record`: argument `label.inner.b` is 1.5, not an integer in 0..65535"],
    ["wide enum", () => c.one_enum(2 ** 53 as never), "call `one_enum`: argument `f` is 9007199254740992, not an integer in 0..9007199254740991"],
    ["string float", () => c.floats("x" as never), "call `floats`: argument `x` is a string, not a number in the range of f32"],
    // A finite number past the float range would arrive as an infinity.
    ["wide f32", () => c.floats(1e39), "call `floats`: argument `x` is 1e+39, not a number in the range of f32"],
    ["wide f32 packed", () => c.scalars(0, 0, 0, 0n, 0, 0, 0, 0n, -3.5e38, 0, false, 0n),
        "call `scalars`: argument `x` is -3.5e+38, not a number in the range of f32"],
    ["null record", () => c.empty_record(null as never), "call `empty_record`: argument `n` is null, not an object"],
];
for (const [name, call, message] of refused) {
    try {
        call();
        check(`refused ${name}`, "no error", message);
    } catch (e) {
        check(`refused ${name}`, [e instanceof TypeError, (e as Error).message], [true, message]);
    }
}
check("nothing allocated for refused arguments", memory.allocs, allocsBefore);
// A field that throws when it is read again, while the call packs it after
// its string: the string's block goes back all the same.
let reads = 0;
const tricky = {
    ...label,
    get bytes(): Uint8Array {
        if (++reads > 1) throw new Error("read twice");
        return new Uint8Array([1]);
    },
};
throws("an argument that throws while it is packed", () => c.one_record(tricky), "read twice");
check("no block left by refused or failed calls", memory.liveHeapBlocks(), liveBeforeRefused);
check("a call after them", c.one_string("fine"), "FINE✓");

// What a plug-in returns needs no keeping: short-lived callers, each calling
// the functions that return bytes and a record of a string and bytes once,
// leave no block behind.
const liveBefore = memory.liveHeapBlocks();
for (let i = 0; i < 1000; i++) {
    const short = EveryKindContract.create(rt)!;
    short.one_buffer(new Uint8Array([i & 0xFF]));
    short.one_record(label);
    short.destroy();
}
check("live blocks after short-lived callers", memory.liveHeapBlocks(), liveBefore);

// Reload of the peer: the guest's kept peer object re-resolves.
b = rt.reload(b, bundle);
check("peer after its reload", c.one_string("selftest-peer"), "ok");
// Unload of the peer: the kept peer object reports it gone.
rt.unload(b);
check("peer gone", c.one_string("peer-gone"), "peer call one_bool failed: contract gone after reload/unload");
// Reload of the bundle: the host caller re-resolves and goes on.
a = rt.reload(a, bundle);
check("call after reload", c.one_string("again"), "AGAIN✓");
// Unload: the caller reports the contract gone.
rt.unload(a);
throws("call after unload", () => c.one_string("x"), "call `one_string` failed: contract gone after reload/unload");

check("bridge errors", rt.bridgeErrors, []);
check("guest errors", rt.guestErrors, ["asked to throw", "asked to throw", "asked to throw", "asked to throw"]);
console.log(`round trip: ${memory.allocs} blocks allocated, ${memory.frees} freed, ${memory.liveHeapBlocks()} live`);
console.log(`${passed} passed, ${failures} failed`);
Deno.exit(failures === 0 ? 0 : 1);
