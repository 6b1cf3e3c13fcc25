// The running half of the smoke round trip (the calls themselves are written
// per interface by tests/compile/ts/smoke/make_driver.mjs):
//   deno run smoke_host.ts README_BUNDLE REGISTRATIONS SMOKE_BUNDLE [IMPLEMENTED]
// README_BUNDLE, the file the README's build writes, must load with
// REGISTRATIONS registrations; SMOKE_BUNDLE, the generated guest built with
// the smoke's plug-in code, is loaded twice (the bundle and a peer of it).
// IMPLEMENTED, a JSON object: `contracts` maps each contract ("name@major")
// that the bundle's plug-ins implement to its number of functions, and
// `plugins` lists the [plug-in name, contract] pairs, each of which must be
// registered.
// Any exception of a call, any failure the guest reports, any error the
// runtime or the bridge records, any host contract function that the
// guest's calls did not reach, any implemented contract that the guest does
// not register or a function of it that the host's calls did not reach, and
// any argument or result that arrives other than it was sent fails the run. Values are compared in the normal form of
// tests/compile/ts/smoke/smoke_guest.ts.
import { CheckError, type GuestBundle, memory, TestRuntime } from "testbed";
import type { QuickJSHandle } from "quickjs-emscripten";
import type { HostContractInterface } from "./quillmar.ts";

/** The normal form of a host-side value (see smoke_guest.ts for the guest's). */
export function norm(v: unknown): unknown {
    if (v === undefined || v === null) return null;
    if (typeof v === "boolean") return v ? 1 : 0;
    if (typeof v === "number") return v;
    if (typeof v === "bigint") return String(BigInt.asUintN(64, v));
    if (typeof v === "string") return [...new TextEncoder().encode(v)];
    if (v instanceof Uint8Array) return [...v];
    if (Array.isArray(v)) return v.map(norm);
    return ["record", Object.entries(v as object).map(([k, x]) => [k, norm(x)])];
}

export class Smoke {
    readonly rt = new TestRuntime();
    readonly failures: string[] = [];
    #calls = 0;
    #reached = new Set<string>();
    #hostCalls: unknown[] = [];
    #code: string;
    #bundles: GuestBundle[] = [];
    #guestCalls = 0;
    #hostContractCalls = 0;
    #peerCalls = 0;
    #peers = 0;

    constructor() {
        const [readme, want, smoke] = Deno.args;
        const b = this.rt.load("readme", Deno.readTextFileSync(readme));
        if (b.registrations.length !== Number(want)) {
            this.failures.push(`${readme}: ${b.registrations.length} registrations, want ${want}`);
        }
        this.rt.unload(b);
        this.#code = Deno.readTextFileSync(smoke);
    }

    register(iface: HostContractInterface): void {
        this.rt.registerHostContract(iface);
    }

    /** A host contract function's answer: logs the call and returns `result`. */
    answer<T>(what: string, args: unknown[], result: T): T {
        this.#reached.add(what);
        this.#hostCalls.push([what, norm(args)]);
        return result;
    }

    load(): void {
        this.#bundles = [this.rt.load("bundle", this.#code), this.rt.load("peer", this.#code)];
    }

    reload(): void {
        this.#bundles[0] = this.rt.reload(this.#bundles[0], this.#code);
    }

    #exported(b: GuestBundle, name: string, ...args: QuickJSHandle[]): string {
        const vm = b.vm;
        const exports = vm.getProp(vm.global, "quillmar_bundle");
        const fn = vm.getProp(exports, name);
        exports.dispose();
        const r = vm.callFunction(fn, vm.undefined, ...args);
        fn.dispose();
        if (r.error) {
            const e = JSON.stringify(vm.dump(r.error));
            r.error.dispose();
            throw new CheckError(`${name} threw ${e}`);
        }
        const text = vm.getString(r.value);
        r.value.dispose();
        return text;
    }

    /** The plug-in calls every bundle served since the last look: [function, arguments, result]. */
    #guestLog(): unknown[][] {
        return this.#bundles.flatMap((b) => JSON.parse(this.#exported(b, "quillmar_take_log")) as unknown[][]);
    }

    /** Calls a plug-in function; `f` returns the arguments it sent and the result. */
    call(how: string, what: string, f: () => readonly [unknown, unknown]): void {
        this.#guestLog();
        try {
            const [args, result] = f();
            this.#calls++;
            const log = this.#guestLog();
            const got = JSON.stringify([norm(args), norm(result)]);
            const want = log.length === 1 ? JSON.stringify(log[0].slice(1)) : `${log.length} guest calls`;
            if (got !== want) this.failures.push(`${how}: ${what}: host sent and received ${got}, guest saw ${want}`);
        } catch (e) {
            if (e instanceof CheckError) throw e;
            this.failures.push(`${how}: ${what}: ${e instanceof Error ? e.message : String(e)}`);
        }
    }

    /** Runs the guest's quillmar_smoke: every host contract and peer function through the guest's callers. */
    guest(): void {
        const [b, peer] = this.#bundles;
        this.#guestLog();
        this.#hostCalls = [];
        const vm = b.vm;
        const args = [vm.newNumber(1), vm.newNumber(0)];
        const text = this.#exported(b, "quillmar_smoke", b.bridge, ...args);
        args.forEach((a) => a.dispose());
        const [failures, hostCalls, peerCalls, peers] = JSON.parse(text) as [string[], unknown[][], unknown[][], number];
        this.failures.push(...failures.map((f) => `guest: ${f}`));
        this.#guestCalls = hostCalls.length + peerCalls.length;
        this.#hostContractCalls = hostCalls.length;
        this.#peerCalls = peerCalls.length;
        this.#peers = peers;
        // What the host contracts received, in order, against what the guest sent.
        this.#compare("host contract call", "guest sent", hostCalls, "host received", this.#hostCalls as unknown[][]);
        // What the peer calls sent and received against what the peer saw.
        this.#compare("peer call", "caller sent and received", peerCalls, "peer saw",
            JSON.parse(this.#exported(peer, "quillmar_take_log")) as unknown[][]);
        this.#guestLog();
    }

    /** Compares two logs of [name, values...] entry by entry, by the values only. */
    #compare(what: string, aName: string, a: unknown[][], bName: string, b: unknown[][]): void {
        for (let i = 0; i < Math.max(a.length, b.length); i++) {
            const x = a[i] === undefined ? "nothing" : JSON.stringify(a[i].slice(1));
            const y = b[i] === undefined ? "nothing" : JSON.stringify(b[i].slice(1));
            if (x !== y) this.failures.push(`${what} ${String(a[i]?.[0] ?? i)}: ${aName} ${x}, ${bName} ${y}`);
        }
    }

    /** Every function of every contract in IMPLEMENTED reached through the host callers; [reached, total]. */
    #pluginFunctions(): [number, number] {
        const given = JSON.parse(Deno.args[3] ?? "{}") as { contracts?: Record<string, number>; plugins?: [string, string][] };
        const implemented = given.contracts ?? {};
        const registered = this.#bundles[0]?.registrations ?? [];
        // Each plug-in registers under its own name, also where two plug-ins
        // implement one contract.
        for (const [plugin, contract] of given.plugins ?? []) {
            if (!registered.some((x) => x.pluginName === plugin && x.contractName === contract)) {
                this.failures.push(`plug-in ${JSON.stringify(plugin)} is not registered for ${contract}`);
            }
        }
        let reached = 0;
        let total = 0;
        for (const [contract, count] of Object.entries(implemented)) {
            total += count;
            const r = registered.find((x) => x.contractName === contract);
            if (r === undefined) {
                this.failures.push(`contract ${contract} is implemented but not registered`);
                continue;
            }
            if (r.fnCount !== count) this.failures.push(`contract ${contract}: fnCount ${r.fnCount}, want ${count}`);
            for (let i = 0; i < count; i++) {
                if (this.rt.dispatched.has(`${contract} fn${i}`)) reached++;
                else this.failures.push(`plug-in function ${i} of ${contract} not reached`);
            }
        }
        return [reached, total];
    }

    finish(callers: number, created: number, hostFunctions: string[]): never {
        for (const f of hostFunctions) if (!this.#reached.has(f)) this.failures.push(`host function ${f} not reached`);
        const [pluginReached, pluginTotal] = this.#pluginFunctions();
        this.failures.push(...this.rt.bridgeErrors.map((e) => `bridge: ${e}`), ...this.rt.guestErrors.map((e) => `guest error: ${e}`));
        for (const f of this.failures) console.error(`FAILED: ${f}`);
        console.log(`smoke: ${created} of ${callers} plug-in callers, ${this.#calls} host calls, ${this.#guestCalls} guest calls ` +
            `(${this.#peers} peers), ${this.#reached.size} of ${hostFunctions.length} host functions reached, ` +
            `${memory.liveHeapBlocks()} blocks live, ${pluginReached} of ${pluginTotal} plug-in functions reached`);
        // The line the random-schema harness adds up over its seeds.
        console.log(`calls: plugin=${this.#calls} host=${this.#hostContractCalls} peer=${this.#peerCalls}`);
        Deno.exit(this.failures.length === 0 ? 0 : 1);
    }
}
