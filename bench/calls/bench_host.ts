// The Deno host of the call-cost benchmark (bench/calls/run.sh): times each
// function of bench.calls through the generated caller and as a raw call of
// the same function-table entry (one foreign function made once), in
// alternating batches, and prints "sample FUNCTION GEN_NS RAW_NS" per
// function and pair of batches. A third figure, "sdk", is the SDK stand-in's
// dispatch alone with the records made once: what a generated call costs
// before its own work.
//
//   deno run --allow-ffi --allow-read bench_host.ts LIBQRT.so PLUGIN.so KINDS TARGET_MS ROUNDS
import { BenchCallsContract } from "./gen/host/callers.ts";
import { Runtime } from "quillmar";
import process from "node:process";

const INSTANCE = { struct: ["pointer", "u64"] } as const;
const ENTRY = { parameters: [INSTANCE, "pointer", "pointer", "buffer"], result: "void" } as const;
// Each round is this many pairs of short batches, generated and raw in turn,
// each pair one sample: a stretch of a busy machine's noise spoils one pair and
// falls on both of its batches alike.
const SLICES = 16;

function fail(what: string): never {
    console.error(`FAILED: bench host (Deno): ${what}`);
    Deno.exit(1);
}

// The process's CPU time (Deno gives no thread's own): on a shared machine
// the time the process waits for a core is not the call's.
function cpuNs(): number {
    const u = process.cpuUsage();
    return (u.user + u.system) * 1e3;
}

function perCall(n: number, f: (n: number) => void): number {
    const start = cpuNs();
    f(n);
    return (cpuNs() - start) / n;
}

function measure(name: string, targetMs: number, rounds: number, calls: Record<string, (n: number) => void>) {
    const kinds = Object.keys(calls);
    let n = 16;
    while (perCall(n, calls.gen) * n * SLICES < targetMs * 1e6 && n < 2 ** 30) n *= 2;
    // Round -1 warms all paths up and is not reported.
    for (let round = -1; round < rounds; ++round) {
        for (let slice = 0; slice < SLICES; ++slice) {
            const t: Record<string, number> = {};
            // Alternate the order, so that none always runs warm.
            const order = (round + slice + 2) % 2 === 0 ? kinds : [...kinds].reverse();
            for (const k of order) t[k] = perCall(n, calls[k]);
            if (round < 0) continue;
            console.log(`sample ${name} ${t.gen.toFixed(3)} ${t.raw.toFixed(3)}`);
            console.log(`sdk ${name} ${t.sdk.toFixed(3)} ${t.raw.toFixed(3)}`);
        }
    }
}

function main(args: string[]): number {
    if (args.length !== 5) {
        console.error("usage: bench_host.ts LIBQRT.so PLUGIN.so KINDS TARGET_MS ROUNDS");
        return 2;
    }
    const [libqrt, plugin, kinds] = args;
    const targetMs = Number(args[3]);
    const rounds = Number(args[4]);
    const rt = new Runtime(libqrt, kinds);
    if (rt.lib.symbols.qrt_load(rt.qrt, new TextEncoder().encode(plugin + "\0")) !== 0) fail("the plug-in does not load");
    const caller = BenchCallsContract.create(rt, 1) ?? fail("no caller for bench.calls");
    const text = "sixteen bytes ok";
    if (caller.add(2, 3) !== 5 || caller.echo(text) !== text) fail("add or echo answers wrongly");

    // The raw call: the entries made foreign functions once, the instance,
    // argument records, result slots and error made once.
    const handle = rt.findGuestContract(0x862e1afb5c9dda12n, 1);
    const view = rt.resolveGuestContractInterface(handle) ?? fail("bench.calls does not resolve");
    const iface = rt.resolvePointer(handle) ?? fail("bench.calls does not resolve");
    const ifaceView = new Deno.UnsafePointerView(iface);
    if (ifaceView.getUint32(20) !== 0) fail("the plug-in is not native");
    const table = ifaceView.getPointer(48) ?? fail("no function table");
    const tableView = new Deno.UnsafePointerView(table);
    const entry = (i: number) => new Deno.UnsafeFnPointer(tableView.getPointer(i * 8) as never, ENTRY);
    const [addFn, echoFn, noopFn] = [entry(0), entry(1), entry(2)];
    const instance = view.createInstance();
    const err = new Uint8Array(24);
    const errView = new DataView(err.buffer);
    const addArgs = new Uint8Array(8);
    const addArgsView = new DataView(addArgs.buffer);
    const addArgsPtr = Deno.UnsafePointer.of(addArgs);
    const addOut = new Uint8Array(4);
    const addOutView = new DataView(addOut.buffer);
    const addOutPtr = Deno.UnsafePointer.of(addOut);
    const textBytes = new TextEncoder().encode(text);
    const echoArgs = new Uint8Array(16);
    const echoArgsView = new DataView(echoArgs.buffer);
    echoArgsView.setBigUint64(0, BigInt(Deno.UnsafePointer.value(Deno.UnsafePointer.of(textBytes))), true);
    echoArgsView.setBigUint64(8, BigInt(textBytes.length), true);
    const echoArgsPtr = Deno.UnsafePointer.of(echoArgs);
    const echoOut = new Uint8Array(16);
    const echoOutView = new DataView(echoOut.buffer);
    const echoOutPtr = Deno.UnsafePointer.of(echoOut);
    let sink = 0;

    measure("add", targetMs, rounds, {
        gen: (n) => {
            for (let i = 0; i < n; ++i) sink += caller.add(i & 1023, 1);
        },
        raw: (n) => {
            for (let i = 0; i < n; ++i) {
                addArgsView.setInt32(0, i & 1023, true);
                addArgsView.setInt32(4, 1, true);
                addFn.call(instance, addArgsPtr, addOutPtr, err);
                if (errView.getUint32(0, true) !== 0) fail("raw add");
                sink += addOutView.getInt32(0, true);
            }
        },
        sdk: (n) => {
            for (let i = 0; i < n; ++i) {
                addArgsView.setInt32(0, i & 1023, true);
                addArgsView.setInt32(4, 1, true);
                if (view.dispatch(0, instance, addArgsPtr, addOutPtr) !== 0) fail("SDK add");
                sink += addOutView.getInt32(0, true);
            }
        },
    });
    measure("echo", targetMs, rounds, {
        gen: (n) => {
            for (let i = 0; i < n; ++i) sink += caller.echo(text).length;
        },
        raw: (n) => {
            for (let i = 0; i < n; ++i) {
                echoFn.call(instance, echoArgsPtr, echoOutPtr, err);
                if (errView.getUint32(0, true) !== 0) fail("raw echo");
                sink += Number(echoOutView.getBigUint64(8, true));
            }
        },
        sdk: (n) => {
            for (let i = 0; i < n; ++i) {
                if (view.dispatch(1, instance, echoArgsPtr, echoOutPtr) !== 0) fail("SDK echo");
                sink += Number(echoOutView.getBigUint64(8, true));
            }
        },
    });
    measure("noop", targetMs, rounds, {
        gen: (n) => {
            for (let i = 0; i < n; ++i) caller.noop();
        },
        raw: (n) => {
            for (let i = 0; i < n; ++i) {
                noopFn.call(instance, null, null, err);
                if (errView.getUint32(0, true) !== 0) fail("raw noop");
            }
        },
        sdk: (n) => {
            for (let i = 0; i < n; ++i) {
                if (view.dispatch(2, instance, null, null) !== 0) fail("SDK noop");
            }
        },
    });
    if (sink === -1) console.log("");
    view.destroyInstance(instance);
    caller.destroy();
    if (rt.lib.symbols.qrt_unload(rt.qrt) !== 0) fail("the plug-in does not unload");
    return rt.finish() === 0 ? 0 : 1;
}

Deno.exit(main(Deno.args));
