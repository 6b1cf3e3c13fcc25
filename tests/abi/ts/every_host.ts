// The Deno host of the every-type run (tests/abi/every_type.md): implements
// host.every with the generated interface factory, loads a plug-in library of
// any language into the C runtime stand-in (tests/abi/runtime_stand_in.c,
// through the SDK stand-in quillmar.ts beside this file) and calls every
// function of every.kind through the generated host caller, natively and then
// through the stand-in's virtual machine, then across a hot reload and an
// unload. With EVERY_LONG_RUN it adds the long run on each path.
//
//   deno run --allow-ffi --allow-read=KINDS --allow-env every_host.ts LIBQRT.so PLUGIN.so KINDS
//
// The generated host side lies in ./gen/host beside this file's copy.
import { EveryKindContract } from "./gen/host/callers.ts";
import type { HostEvery } from "./gen/host/contracts.ts";
import { createHostEveryVtable } from "./gen/host/interface_factories.ts";
import { Flags, Mode } from "./gen/host/types.ts";
import { Runtime } from "quillmar";
import type { HostContractInterface } from "quillmar";
import * as invalidText from "./invalid_text.ts";

const A = Flags.A, B = Flags.B;
const MASK = (1n << 64n) - 1n;
const [GENERIC, PANIC] = [1, 3];
// What the guest in use reports (tests/abi/every_type.md).
const ERROR_CODE = Number(Deno.env.get("EVERY_ERROR_CODE") ?? GENERIC);
const CROSS_LOGS = Number(Deno.env.get("EVERY_CROSS_LOGS") ?? "2");
const GUEST_VM = Deno.env.get("EVERY_GUEST_VM") !== undefined;
const FLAT_CALLS = Deno.env.get("EVERY_FLAT_CALLS") !== undefined;
// EVERY_LONG_RUN=N: besides the run below, N rounds of the calls with string
// and byte arguments and results on each path, and rounds with the runtime's
// allocator refusing every block. At most 1,000 rounds: every call here
// crosses the FFI several times (a round takes about 2 ms under the
// sanitizers, several times the other hosts' rounds), and a call that keeps one
// block shows as a thousand.
const LONG_RUN = Math.min(Number(Deno.env.get("EVERY_LONG_RUN") ?? "0"), 1000);

const failures: string[] = [];
function check(ok: boolean, what: string): void {
    if (!ok) {
        failures.push(what);
        console.error(`FAILED: every-type host (Deno): ${what}`);
    }
}
function same(a: Uint8Array, b: ArrayLike<number>): boolean {
    return a.length === b.length && a.every((x, i) => x === b[i]);
}
// Flags values are exact numbers up to 2^53; JavaScript's bit operators
// would cut them to 32 bits.
function xor(f: number, g: number): number {
    return Number(BigInt(f) ^ BigInt(g));
}

/** The ABI code of a call that must fail, -1 when it did not, or the other error's text. */
function failureCode(call: () => unknown): number | string {
    try {
        call();
    } catch (e) {
        const m = /AbiError code (\d+)$/.exec((e as Error).message);
        return m ? Number(m[1]) : (e as Error).message;
    }
    return -1;
}

// host.every as tests/abi/every_type.md has it.
class Host implements HostEvery {
    Scalars(a: number, d: bigint, h: bigint, p: bigint, z: boolean, y: number): bigint {
        if (a === 0) throw new Error("asked to panic");
        check(a === 0xC3 && d === 0xFEDCBA9876543210n && h === -77n && p === 0x2000n && z === false && y === 0.125,
            `host.every scalars: arguments ${[a, d, h, p, z, y].join(", ")}`);
        return -9000000000123n;
    }
    RecordInOut(label: Parameters<HostEvery["RecordInOut"]>[0], t: { a: number; b: number; c: number }) {
        return {
            text: "host:" + label.text, bytes: new Uint8Array([...label.bytes, t.a]), id: (label.id * 2n) & MASK,
            delta: label.delta + BigInt(t.b), location: label.location, mode: label.mode, flags: xor(label.flags, B),
            ok: !label.ok, inner: { a: t.a, b: t.b, c: t.c },
        };
    }
    Strings(text: string, data: Uint8Array): string {
        return `${text}/${data.length}`;
    }
    Enums(m: number, f: number): number {
        return xor(f, m === Mode.On ? A + B : B);
    }
    BufferOut(): Uint8Array {
        return new Uint8Array([0xDE, 0xAD, 0xBE, 0xEF]);
    }
    TinyOut(t: { a: number; b: number; c: number }) {
        return { a: t.c, b: t.a, c: t.b & 0xFF };
    }
    U16Out(v: number): number {
        return ~v & 0xFFFF;
    }
}

function callEverything(rt: Runtime, c: EveryKindContract, how: string): void {
    const at = ` (${how})`;
    check(c.scalars(0x81, 0x8102, 0x81020304, 0x8102030405060708n, -7, -300, -70000, -5000000000n, 1.5, -2.25, true, 0x1000n)
        === -1234, "scalars" + at);
    check(c.one_u64(0x8000000000000001n) === 0x7FFFFFFFFFFFFFFEn && c.one_u64(0n) === MASK, "one_u64" + at);
    check(c.one_bool(true) === false && c.one_bool(false) === true, "one_bool" + at);
    check(same(c.one_buffer(new Uint8Array([1, 2, 0xF0])), [0x0F, 0xFD, 0xFE]), "one_buffer" + at);
    // Larger than the arena's 512-byte region: through the VM it spills into an overflow block.
    const large = Uint8Array.from({ length: 700 }, (_, i) => (i * 7) & 0xFF);
    check(same(c.one_buffer(large), large.map((x) => x ^ 0xFF).reverse()), "one_buffer of 700 bytes" + at);
    check(c.one_buffer(new Uint8Array(0)).length === 0, "one_buffer of nothing" + at);
    check(c.one_string("héllo") === "<héllo>", "one_string" + at);
    check(c.one_string("q".repeat(600)) === "<" + "q".repeat(600) + ">", "one_string of 600 bytes" + at);
    check(c.one_string("") === "<>", "one_string of nothing" + at);

    const got = c.one_record({
        text: "rec", bytes: new Uint8Array([1, 2, 3, 4]), id: MASK, delta: -9n, location: 0x5000n, mode: Mode.Off,
        flags: A + B, ok: false, inner: { a: 0xFF, b: 0xFFFF, c: 7 },
    });
    check(got.text === "[rec]" && same(got.bytes, [4, 3, 2, 1]), "one_record: views" + at);
    check(got.id === 0n && got.delta === -10n && got.location === 0x5001n && got.mode === Mode.On && got.flags === B &&
        got.ok === true && got.inner.a === 0 && got.inner.b === 0 && got.inner.c === 8, "one_record: scalars" + at);
    const t = c.tiny({ a: 10, b: 1000, c: 0x0F }, "four", new Uint8Array([0x55, 0, 0, 0, 0]));
    check(t.a === 14 && t.b === 1005 && t.c === (0x0F ^ 0x55), "tiny" + at);
    check(c.enums(Mode.On, A) === A + B && c.enums(Mode.Off, A + B) === B, "enums" + at);
    check(c.one_enum(A + B) === Mode.On && c.one_enum(A) === Mode.Off, "one_enum" + at);
    check(Object.keys(c.empty_record({})).length === 0, "empty_record" + at);
    check(c.pointer(0x7000n) === 0x7001n, "pointer" + at);
    check(c.floats(3.25) === 6.5, "floats" + at);
    check(failureCode(() => c.floats(-1)) === ERROR_CODE, "an error" + at);
    check(failureCode(() => c.floats(-2)) === PANIC, "a panic" + at);
    check(takeLogs(rt) === "", "nothing logged by plain calls" + at);
    check(c.floats(77) === 1, "the cross check" + at);
    const logs = takeLogs(rt);
    const lines = logs.split("\n").length - 1;
    check(lines === CROSS_LOGS && lines === logs.split("|guest.").length - 1,
        `the cross check logs the guest callers' failures${at}, got:\n${logs}`);
    invalidTextRound(rt, c, at);
}

// With the C++ plug-in, which sends text that is not UTF-8
// (tests/abi/every_type.md): the caller's and the host-contract thunk's
// TextDecoder replaces every invalid sequence.
function invalidTextRound(rt: Runtime, c: EveryKindContract, at: string): void {
    const want = invalidText.expected("EVERY_TEXT_HOST", 3);
    if (want === null) return;
    let letters = "";
    for (let k = 0; k < invalidText.SENT.length; k++) {
        let got: string | null;
        try {
            got = c.one_string(invalidText.request(k));
        } catch {
            got = null;
        }
        letters += invalidText.outcome(k, got);
    }
    check(letters === want, `invalid text as a plug-in's result: ${letters}, not ${want}${at}`);
    const wantArgs = invalidText.expected("EVERY_TEXT_HOST", 2) ?? "";
    check(c.floats(79) === invalidText.code(wantArgs), `invalid text as a host-contract argument, not ${wantArgs}${at}`);
    takeLogs(rt); // the plug-in's caller logs the calls that failed
    // What a Deno host can send: TextEncoder sends a lone surrogate as U+FFFD
    // and keeps the unit after it.
    check(c.one_string("a\uD800b") === "<a\uFFFDb>", "a lone surrogate sent as U+FFFD" + at);
}

function takeLogs(rt: Runtime): string {
    const p = rt.lib.symbols.qrt_take_logs(rt.qrt);
    return p === null ? "" : Deno.UnsafePointerView.getCString(p);
}

/** Whether an error is a generated caller's report of a failed call: an
 * AbiError code, or an argument block the runtime would not give. */
function callFailed(e: unknown): boolean {
    const m = (e as Error).message;
    return /AbiError code \d+$/.test(m) || m === "host_alloc failed";
}

/** One round of the long run: a call may fail (while the allocator refuses);
 * one that answers must answer exactly. Returns how many failed. */
function flatRound(c: EveryKindContract, at: string): number {
    let failed = 0;
    const attempt = (what: string, call: () => boolean) => {
        try {
            check(call(), "long run: " + what + at);
        } catch (e) {
            if (!callFailed(e)) throw e;
            ++failed;
        }
    };
    attempt("one_string", () => c.one_string("héllo") === "<héllo>");
    const q600 = "q".repeat(600);
    attempt("one_string of 600 bytes", () => c.one_string(q600) === "<" + q600 + ">");
    attempt("one_buffer", () => same(c.one_buffer(new Uint8Array([1, 2, 0xF0])), [0x0F, 0xFD, 0xFE]));
    attempt("one_buffer of 700 bytes", () => same(c.one_buffer(new Uint8Array(700).fill(0x0F)), new Uint8Array(700).fill(0xF0)));
    attempt("one_record", () => {
        const l = c.one_record({
            text: "rec", bytes: new Uint8Array([1, 2, 3]), id: 1n, delta: 1n, location: 0n, mode: Mode.Off, flags: A,
            ok: false, inner: { a: 1, b: 2, c: 3 },
        });
        return l.text === "[rec]" && same(l.bytes, [3, 2, 1]) && l.id === 2n;
    });
    attempt("tiny", () => {
        const t = c.tiny({ a: 10, b: 1000, c: 0x0F }, "four", new Uint8Array([0x55, 0]));
        return t.a === 14 && t.b === 1002 && t.c === (0x0F ^ 0x55);
    });
    if (FLAT_CALLS) {
        // The guest fails floats(78) only when one of its calls answered
        // wrongly; its failed calls come back as the count.
        try {
            const n = c.floats(78);
            check(n >= 0 && n < 16, "long run: the guest's calls" + at);
            failed += n;
        } catch (e) {
            check(false, `long run: a guest's call of the host or a peer answered wrongly${at}: ${(e as Error).message}`);
        }
    }
    return failed;
}

/** N callers made, each used once for results that a plug-in may keep for
 * its instance, and destroyed: the runtime's live blocks stay as many. */
function shortLivedCallers(rt: Runtime, n: number, at: string): void {
    const q = rt.lib.symbols;
    const blocks = Number(q.qrt_block_count(rt.qrt));
    for (let i = 0; i < n && failures.length === 0; ++i) {
        const c = EveryKindContract.create(rt);
        check(c !== null, "short-lived callers: a caller is made" + at);
        if (c === null) return;
        try {
            check(same(c.one_buffer(new Uint8Array([1, 2, 0xF0])), [0x0F, 0xFD, 0xFE]), "short-lived callers: one_buffer" + at);
            const l = c.one_record({
                text: "rec", bytes: new Uint8Array([1, 2, 3]), id: 1n, delta: 1n, location: 0n, mode: Mode.Off, flags: A,
                ok: false, inner: { a: 1, b: 2, c: 3 },
            });
            check(l.text === "[rec]" && same(l.bytes, [3, 2, 1]), "short-lived callers: one_record" + at);
        } finally {
            c.destroy();
        }
    }
    const after = Number(q.qrt_block_count(rt.qrt));
    check(after === blocks, `short-lived callers: ${blocks} live block(s) before, ${after} after ${n}${at}`);
}

/** The long run on the current path: the runtime's live blocks stay as many
 * after the rounds as after the first, and with the allocator refusing every
 * call answers exactly or fails. */
function longRun(rt: Runtime, c: EveryKindContract, how: string): void {
    const at = ` (${how})`;
    const q = rt.lib.symbols;
    try {
        check(flatRound(c, at) === 0, "long run: the first round" + at);
        const blocks = Number(q.qrt_block_count(rt.qrt));
        let failed = 0;
        for (let i = 0; i < LONG_RUN && failures.length === 0; ++i) failed += flatRound(c, at);
        check(failed === 0, `long run: ${failed} call(s) failed${at}`);
        const after = Number(q.qrt_block_count(rt.qrt));
        check(after === blocks, `long run: ${blocks} live block(s) after the first round, ${after} after ${LONG_RUN}${at}`);
        shortLivedCallers(rt, Math.min(LONG_RUN, 200), at);
        q.qrt_refuse_allocs(rt.qrt, 1);
        const refused = Number(q.qrt_refused_allocs(rt.qrt));
        let refusedFailed = 0;
        try {
            for (let i = 0; i < 100 && failures.length === 0; ++i) {
                refusedFailed += flatRound(c, at + " with the allocator refusing");
            }
        } finally {
            q.qrt_refuse_allocs(rt.qrt, 0);
        }
        check(takeLogs(rt) === "", "long run: nothing logged" + at);
        check(flatRound(c, at) === 0, "long run: a round once the allocator gives again" + at);
        console.log(`long run${at}: ${LONG_RUN} rounds, ${blocks} live block(s) throughout; allocator refusing: ` +
            `${refusedFailed} call(s) failed, ${Number(q.qrt_refused_allocs(rt.qrt)) - refused} allocation(s) refused`);
    } catch (e) {
        check(false, `long run${at}: a call threw: ${(e as Error).message}`);
    }
}

// Plug-in instances made and ended one after the other, each asking for
// host.every during a call (the cross check): the implementations that the
// factory made for them end with them, or one serves them all, so as many
// stay alive as before (tests/abi/every_type.md).
function instancesComeAndGo(rt: Runtime, iface: HostContractInterface, how: string): void {
    const before = iface.live();
    for (let i = 0; i < 20; ++i) {
        const c = EveryKindContract.create(rt);
        if (c === null) {
            check(false, `a caller is made (${how})`);
            return;
        }
        check(c.floats(77) === 1, `the cross check of a short-lived instance (${how})`);
        takeLogs(rt);
        c.destroy();
    }
    check(iface.live() === before,
        `host implementations alive: ${before} before 20 plug-in instances came and went, ${iface.live()} after (${how})`);
}

function run(rt: Runtime, c: EveryKindContract, how: string): void {
    try {
        callEverything(rt, c, how);
    } catch (e) {
        check(false, `a call failed unexpectedly (${how}): ${(e as Error).message}`);
    }
}

// A reload between a caller's making of its instance and its next call, as
// one on another thread may come (the stand-in reloads as the create
// returns): once when the caller is made, once when it makes its instance
// anew after a reload. The caller must notice each and call the new build.
function reloadWhileCreating(rt: Runtime): void {
    const q = rt.lib.symbols;
    q.qrt_reload_after_create(rt.qrt, 1);
    const late = EveryKindContract.create(rt);
    q.qrt_reload_after_create(rt.qrt, 0);
    check(late !== null, "a caller is made across a reload");
    if (late === null) return;
    let got = 0n;
    check(failureCode(() => got = late.one_u64(3n)) === -1 && got === (~3n & MASK),
        "a caller made across a reload calls the new build");
    check(q.qrt_reload(rt.qrt) === 0, "the plug-in reloads");
    q.qrt_reload_after_create(rt.qrt, 1);
    // This call's new instance goes at once; the next call must notice.
    failureCode(() => late.one_u64(4n));
    q.qrt_reload_after_create(rt.qrt, 0);
    check(failureCode(() => got = late.one_u64(4n)) === -1 && got === (~4n & MASK),
        "a caller whose new instance a reload took makes another");
    late.destroy();
}

function main(args: string[]): number {
    if (args.length !== 3) {
        console.error("usage: every_host.ts LIBQRT.so PLUGIN.so KINDS");
        return 2;
    }
    const [libqrt, plugin, kinds] = args;
    const rt = new Runtime(libqrt, kinds);
    const q = rt.lib.symbols;
    const path = new TextEncoder().encode(plugin + "\0");
    const iface = createHostEveryVtable(rt, () => new Host());
    check(rt.addHostContract(iface), "host.every accepted");
    check(q.qrt_load(rt.qrt, path) === 0, "the plug-in loads");

    const c = EveryKindContract.create(rt);
    check(c !== null, "a caller is made");
    if (c === null) return 1;
    check(rt.findGuestContract(0x57B31DF6420F2A16n, 2) === 0xFFFFFFFF, "no every.kind of major 2");
    run(rt, c, "native");
    check(GUEST_VM || q.qrt_vm_calls(rt.qrt) === 0n, "the native path made no VM call");
    instancesComeAndGo(rt, iface, "native");
    if (LONG_RUN > 0) longRun(rt, c, "native");
    q.qrt_use_vm(rt.qrt, 1);
    const before = q.qrt_blocks_allocated(rt.qrt);
    run(rt, c, "virtual machine");
    check(GUEST_VM || (q.qrt_vm_calls(rt.qrt) > 0n && q.qrt_blocks_allocated(rt.qrt) > before),
        "the VM path spilled into an overflow block");
    instancesComeAndGo(rt, iface, "virtual machine");
    const after = q.qrt_blocks_allocated(rt.qrt);
    run(rt, c, "virtual machine, overflow blocks retained");
    check(q.qrt_blocks_allocated(rt.qrt) === after, "the caller's overflow blocks are reused after a reset");
    if (LONG_RUN > 0) longRun(rt, c, "virtual machine");
    q.qrt_use_vm(rt.qrt, 0);
    const revision = q.qrt_revision(rt.qrt);
    check(q.qrt_reload(rt.qrt) === 0 && q.qrt_revision(rt.qrt) > revision, "the plug-in reloads and the revision moves");
    run(rt, c, "after reload");
    reloadWhileCreating(rt);
    check(q.qrt_unload(rt.qrt) === 0, "the plug-in unloads");
    check(failureCode(() => c.one_u64(1n)) === "call `one_u64` failed: contract gone after reload/unload",
        "a call after unload fails: the contract is gone");
    check(q.qrt_load(rt.qrt, path) === 0, "the plug-in loads again");
    check(c.one_u64(5n) === (~5n & MASK), "a call after loading again");
    c.destroy();
    check(q.qrt_live_instances(rt.qrt) === 0n, "no instance left once the caller is destroyed");
    check(rt.foreignFrees === 0, `the callers freed ${rt.foreignFrees} block(s) they do not own`);
    // Argument blocks go right after each call; what stays are the results
    // that host.every's factory keeps until the next call of the same
    // function: record_in_out's text and bytes, strings, buffer_out.
    check(rt.liveBlocks() === 4, `blocks left: ${rt.liveBlocks()}, not the 4 kept host results`);
    const errors = rt.finish();
    if (failures.length !== 0 || errors !== 0) {
        console.error(`every-type host (Deno): ${failures.length} failed check(s), ${errors} runtime error(s)`);
        return 1;
    }
    console.log("every-type host (Deno): all calls passed");
    return 0;
}

Deno.exit(main(Deno.args));
