// The runtime of the TypeScript round trips: native memory with every access
// checked against live blocks, the Deno host side's runtime object, and a
// QuickJS loader (QuickJS as WebAssembly) that runs a guest bundle.js and
// gives it the bridge. Written from what the generated code relies on, and
// no more lenient: an access outside a live block, a free of an unknown
// block or with the wrong size, a non-number written as a word, all throw.
import { getQuickJS, type QuickJSContext, type QuickJSHandle } from "quickjs-emscripten";
import type { HostContractInterface } from "./quillmar.ts";

export class CheckError extends Error {}

interface Block {
    addr: number;
    size: number;
    bytes: Uint8Array;
    // An arena block is the runtime's: the host reads a result there, but
    // never frees it.
    kind: "heap" | "view" | "counter" | "arena";
}

// The native pointer of a buffer, taken before the hook below is installed.
const rawOf = Deno.UnsafePointer.of.bind(Deno.UnsafePointer);

export class Memory {
    #blocks = new Map<number, Block>();
    allocs = 0;
    frees = 0;

    alloc(size: number, kind: Block["kind"] = "heap"): number {
        if (!Number.isInteger(size) || size < 0) throw new CheckError(`alloc of a bad size ${size}`);
        const bytes = new Uint8Array(Math.max(size, 1));
        const addr = Number(Deno.UnsafePointer.value(rawOf(bytes)));
        this.#blocks.set(addr, { addr, size: Math.max(size, 1), bytes, kind });
        if (kind === "heap") this.allocs++;
        return addr;
    }

    /** Registers a buffer of the host (an argument or result block) for the length of a call. */
    view(bytes: Uint8Array): void {
        const addr = Number(Deno.UnsafePointer.value(rawOf(bytes)));
        if (addr === 0 || bytes.byteLength === 0) return;
        const known = this.#blocks.get(addr);
        if (known && known.kind !== "view") return;
        this.#blocks.set(addr, { addr, size: bytes.byteLength, bytes, kind: "view" });
    }

    /** Frees the arena blocks: the runtime ends a call's arena once the caller has read the result. */
    dropArena(): void {
        for (const [addr, b] of this.#blocks) if (b.kind === "arena") this.#blocks.delete(addr);
    }

    dropViews(): void {
        for (const [addr, b] of this.#blocks) if (b.kind === "view") this.#blocks.delete(addr);
    }

    free(addr: number, size: number): void {
        const b = this.#blocks.get(addr);
        if (!b || b.kind !== "heap") throw new CheckError(`free of 0x${addr.toString(16)}, not a live block`);
        if (b.size !== Math.max(size, 1)) throw new CheckError(`free of a ${b.size}-byte block with size ${size}`);
        this.#blocks.delete(addr);
        this.frees++;
    }

    /** The block and offset of `len` bytes at `addr`, or a CheckError. */
    at(addr: number, len: number, what: string): [Block, number] {
        if (!Number.isSafeInteger(addr) || addr <= 0) throw new CheckError(`${what}: bad address ${addr}`);
        for (const b of this.#blocks.values()) {
            if (addr >= b.addr && addr + len <= b.addr + b.size) return [b, addr - b.addr];
        }
        throw new CheckError(`${what}: ${len} bytes at 0x${addr.toString(16)} lie outside every live block`);
    }

    dv(addr: number, len: number, what: string): [DataView, number] {
        const [b, off] = this.at(addr, len, what);
        return [new DataView(b.bytes.buffer, b.bytes.byteOffset, b.bytes.byteLength), off];
    }

    liveHeapBlocks(): number {
        let n = 0;
        for (const b of this.#blocks.values()) if (b.kind === "heap") n++;
        return n;
    }
}

export const memory = new Memory();

// Every native access of the generated host code goes through these: checked
// against the live blocks before the real call.
{
    const P = Deno.UnsafePointer as unknown as { of: (v: ArrayBufferView | ArrayBuffer) => Deno.PointerValue };
    P.of = (v: ArrayBufferView | ArrayBuffer) => {
        if (v instanceof Uint8Array) memory.view(v);
        return rawOf(v as Uint8Array);
    };
    const V = Deno.UnsafePointerView as unknown as {
        getArrayBuffer: (p: Deno.PointerObject, len: number, off?: number) => ArrayBuffer;
        prototype: { getArrayBuffer: (len: number, off?: number) => ArrayBuffer; getBigUint64: (off?: number) => bigint };
    };
    const staticGet = V.getArrayBuffer.bind(V);
    V.getArrayBuffer = (p, len, off = 0) => {
        memory.at(Number(Deno.UnsafePointer.value(p)) + off, len, "host getArrayBuffer");
        return staticGet(p, len, off);
    };
    const protoGet = V.prototype.getArrayBuffer;
    V.prototype.getArrayBuffer = function (this: Deno.UnsafePointerView, len: number, off = 0) {
        memory.at(Number(Deno.UnsafePointer.value(this.pointer)) + off, len, "host getArrayBuffer");
        return protoGet.call(this, len, off);
    };
    const protoU64 = V.prototype.getBigUint64;
    V.prototype.getBigUint64 = function (this: Deno.UnsafePointerView, off = 0) {
        memory.at(Number(Deno.UnsafePointer.value(this.pointer)) + off, 8, "host getBigUint64");
        return protoU64.call(this, off);
    };
}

export function ptr(addr: number): Deno.PointerValue {
    return addr === 0 ? null : Deno.UnsafePointer.create(BigInt(addr));
}
function addrOf(p: Deno.PointerValue): number {
    return p === null ? 0 : Number(Deno.UnsafePointer.value(p));
}
function halves(addr: number): [number, number] {
    return [addr % 4294967296, Math.floor(addr / 4294967296)];
}

const QuickJS = await getQuickJS();

interface Registration {
    id: bigint;
    major: number;
    fnCount: number;
    contractName: string;
    /** The plug-in that registered it: two plug-ins of a bundle may implement one contract. */
    pluginName: string;
    iface: QuickJSHandle;
}

/** One guest bundle.js running in a QuickJS context of its own. */
export class GuestBundle {
    readonly vm: QuickJSContext;
    readonly bridge: QuickJSHandle;
    readonly registrations: Registration[] = [];
    alive = true;
    #arena = 0;

    constructor(readonly rt: TestRuntime, readonly name: string, code: string) {
        this.vm = QuickJS.newContext();
        this.bridge = this.#makeBridge();
        const evaluated = this.vm.evalCode(code, name);
        if (evaluated.error) throw new CheckError(`${name}: ${JSON.stringify(this.vm.dump(evaluated.error))}`);
        evaluated.value.dispose();
        const exports = this.vm.getProp(this.vm.global, "quillmar_bundle");
        const init = this.vm.getProp(exports, "quillmar_init");
        if (this.vm.typeof(init) !== "function") throw new CheckError(`${name}: no quillmar_bundle.quillmar_init`);
        const args = [1, 0, 2, 0].map((n) => this.vm.newNumber(n));
        const result = this.vm.unwrapResult(this.vm.callFunction(init, this.vm.undefined, ...args, this.bridge));
        args.forEach((a) => a.dispose());
        const err = this.vm.getProp(result, "1");
        const code_ = this.vm.getNumber(this.vm.getProp(err, "code"));
        if (code_ !== 0) throw new CheckError(`${name}: quillmar_init failed: ${this.vm.dump(err)}`);
        const regs = this.vm.getProp(result, "0");
        const n = this.vm.getNumber(this.vm.getProp(regs, "length"));
        for (let i = 0; i < n; i++) {
            const r = this.vm.getProp(regs, String(i));
            const num = (k: string) => this.vm.getNumber(this.vm.getProp(r, k));
            this.registrations.push({
                id: (BigInt(num("contractHi")) << 32n) | BigInt(num("contractLo")),
                // The major is shifted left by 16 and may pass 32 bits: divide, as
                // `>>>` would cut it to 32.
                major: Math.floor(num("version") / 65536),
                fnCount: num("fnCount"),
                contractName: this.vm.getString(this.vm.getProp(r, "contractName")),
                pluginName: this.vm.getString(this.vm.getProp(r, "pluginName")),
                iface: this.vm.getProp(r, "interface"),
            });
        }
    }

    /** A new implementation object from the plug-in's factory. */
    newInstance(reg: Registration): QuickJSHandle {
        const factory = this.vm.getProp(reg.iface, "factory");
        if (this.vm.typeof(factory) !== "function") throw new CheckError(`${this.name}: no factory set`);
        const [lo, hi] = [this.vm.newNumber(1), this.vm.newNumber(0)];
        const r = this.vm.callFunction(factory, this.vm.undefined, this.bridge, lo, hi);
        factory.dispose();
        lo.dispose();
        hi.dispose();
        if (r.error) throw new CheckError(`${this.name}: factory threw ${JSON.stringify(this.vm.dump(r.error))}`);
        return r.value;
    }

    /** Calls an ABI wrapper; returns its status (3, Panic, when the guest throws). */
    call(reg: Registration, impl: QuickJSHandle, slot: number, args: number, out: number): number {
        const fns = this.vm.getProp(reg.iface, "functions");
        const count = this.vm.getNumber(this.vm.getProp(fns, "length"));
        if (count !== reg.fnCount) throw new CheckError(`${this.name}: ${count} wrappers for fnCount ${reg.fnCount}`);
        const wrapper = this.vm.getProp(fns, String(slot));
        fns.dispose();
        const arena = ++this.#arena;
        const nums = [args, out, arena].map((n) => this.vm.newNumber(n));
        const r = this.vm.callFunction(wrapper, this.vm.undefined, impl, ...nums, this.bridge);
        nums.forEach((h) => h.dispose());
        wrapper.dispose();
        if (r.error) {
            const e = this.vm.dump(r.error);
            r.error.dispose();
            this.rt.guestErrors.push(typeof e === "object" && e !== null && "message" in e ? String(e.message) : String(e));
            return 3;
        }
        const code = this.vm.getNumber(r.value);
        r.value.dispose();
        return code;
    }

    #makeBridge(): QuickJSHandle {
        const vm = this.vm;
        const bridge = vm.newObject();
        // A float written may be NaN, as the loader stores it; no other number.
        const num = (h: QuickJSHandle, what: string, nan = false): number => {
            const t = vm.typeof(h);
            if (t === "boolean") return vm.dump(h) ? 1 : 0;
            if (t !== "number") throw new CheckError(`${what}: a ${t} where a number belongs`);
            const v = vm.getNumber(h);
            if (Number.isNaN(v) && !nan) throw new CheckError(`${what}: NaN`);
            return v;
        };
        const word = (h: QuickJSHandle, what: string): number => {
            const v = num(h, what);
            if (!Number.isInteger(v) || v < -2147483648 || v > 4294967295) throw new CheckError(`${what}: ${v} is no 32-bit word`);
            return v >>> 0;
        };
        const pair = (lo: number, hi: number) => {
            const a = vm.newArray();
            vm.setProp(a, 0, vm.newNumber(lo));
            vm.setProp(a, 1, vm.newNumber(hi));
            return a;
        };
        const fn = (name: string, f: (...args: QuickJSHandle[]) => QuickJSHandle | undefined) => {
            const h = vm.newFunction(name, (...args) => {
                if (!this.alive) throw new CheckError(`${this.name}: bridge used after unload`);
                try {
                    return f(...args);
                } catch (e) {
                    this.rt.bridgeErrors.push(`${name}: ${e instanceof Error ? e.message : e}`);
                    throw e;
                }
            });
            vm.setProp(bridge, name, h);
            h.dispose();
        };
        const reader = (name: string, len: number, get: (dv: DataView, off: number) => number) =>
            fn(name, (a) => {
                const [dv, off] = memory.dv(num(a, name), len, `guest ${name}`);
                return vm.newNumber(get(dv, off));
            });
        reader("readByte", 1, (dv, o) => dv.getUint8(o));
        reader("readU32", 4, (dv, o) => dv.getUint32(o, true));
        reader("readI32", 4, (dv, o) => dv.getInt32(o, true));
        reader("readF32", 4, (dv, o) => dv.getFloat32(o, true));
        reader("readF64", 8, (dv, o) => dv.getFloat64(o, true));
        fn("writeByte", (a, v) => {
            const b = num(v, "writeByte");
            if (!Number.isInteger(b) || b < 0 || b > 255) throw new CheckError(`writeByte: ${b} is no byte`);
            const [dv, off] = memory.dv(num(a, "writeByte"), 1, "guest writeByte");
            dv.setUint8(off, b);
            return undefined;
        });
        fn("writeU32", (a, v) => {
            const [dv, off] = memory.dv(num(a, "writeU32"), 4, "guest writeU32");
            dv.setUint32(off, word(v, "writeU32"), true);
            return undefined;
        });
        fn("writeI32", (a, v) => {
            const [dv, off] = memory.dv(num(a, "writeI32"), 4, "guest writeI32");
            dv.setUint32(off, word(v, "writeI32"), true);
            return undefined;
        });
        fn("writeF32", (a, v) => {
            const [dv, off] = memory.dv(num(a, "writeF32"), 4, "guest writeF32");
            dv.setFloat32(off, num(v, "writeF32", true), true);
            return undefined;
        });
        fn("writeF64", (a, v) => {
            const [dv, off] = memory.dv(num(a, "writeF64"), 8, "guest writeF64");
            dv.setFloat64(off, num(v, "writeF64", true), true);
            return undefined;
        });
        fn("alloc", (size) => pair(...halves(memory.alloc(num(size, "alloc")))));
        fn("free", (lo, hi, size, align) => {
            if (num(align, "free") !== 1) throw new CheckError("free: alignment other than 1");
            memory.free(num(lo, "free") + num(hi, "free") * 4294967296, num(size, "free"));
            return undefined;
        });
        fn("arenaAlloc", (size, arena) => {
            if (num(arena, "arenaAlloc") !== this.#arena) throw new CheckError("arenaAlloc: not the arena of the running call");
            return pair(...halves(memory.alloc(num(size, "arenaAlloc"), "arena")));
        });
        fn("callHostContract", (idLo, idHi, minVersion, index, args, out) => {
            const id = (BigInt(word(idHi, "id")) << 32n) | BigInt(word(idLo, "id"));
            return vm.newNumber(this.rt.callHost(this, id, num(minVersion, "minVersion"), num(index, "index"),
                num(args, "argsPtr"), num(out, "outPtr")));
        });
        fn("findByContract", (idLo, idHi, minMajor) => {
            const id = (BigInt(word(idHi, "id")) << 32n) | BigInt(word(idLo, "id"));
            const found = this.rt.findPeer(this, id, num(minMajor, "minMajor"));
            return found === null ? vm.null : vm.newNumber(found);
        });
        fn("revision", () => pair(Number(this.rt.revision() & 0xFFFFFFFFn), Number(this.rt.revision() >> 32n)));
        fn("dispatchPeer", (idLo, idHi, minMajor, index, args, out) => {
            const id = (BigInt(word(idHi, "id")) << 32n) | BigInt(word(idLo, "id"));
            return vm.newNumber(this.rt.dispatchPeer(this, id, num(minMajor, "minMajor"), num(index, "index"),
                num(args, "argsPtr"), num(out, "outPtr")));
        });
        return bridge;
    }

    dispose(): void {
        this.alive = false;
    }
}

/** The view of a guest contract that the generated host callers use. */
class InterfaceView {
    #instances = new Map<number, QuickJSHandle>();
    #next = 1;
    constructor(readonly bundle: GuestBundle, readonly reg: Registration) {}
    isValid(): boolean {
        return this.bundle.alive;
    }
    functionCount(): number {
        return this.reg.fnCount;
    }
    createInstance(): Uint8Array {
        const id = this.#next++;
        this.#instances.set(id, this.bundle.newInstance(this.reg));
        const token = new Uint8Array(8);
        new DataView(token.buffer).setUint32(0, id, true);
        return token;
    }
    #instance(token: Uint8Array): [number, QuickJSHandle] {
        const id = new DataView(token.buffer, token.byteOffset).getUint32(0, true);
        const impl = this.#instances.get(id);
        if (impl === undefined) throw new CheckError(`instance ${id} is not live`);
        return [id, impl];
    }
    destroyInstance(token: Uint8Array): void {
        const [id, impl] = this.#instance(token);
        impl.dispose();
        this.#instances.delete(id);
    }
    dispatch(slot: number, token: Uint8Array, argsPtr: Deno.PointerValue, outPtr: Deno.PointerValue): number {
        if (!this.bundle.alive) throw new CheckError("dispatch through a reclaimed interface");
        if (!Number.isInteger(slot) || slot < 0 || slot >= this.reg.fnCount) throw new CheckError(`bad slot ${slot}`);
        // The previous host call's result has been read: its arena ends.
        memory.dropArena();
        this.bundle.rt.dispatched.add(`${this.reg.contractName} fn${slot}`);
        try {
            return this.bundle.call(this.reg, this.#instance(token)[1], slot, addrOf(argsPtr), addrOf(outPtr));
        } finally {
            memory.dropViews();
        }
    }
}

/** The runtime object of the host side, with the loader of guest bundles. */
export class TestRuntime {
    readonly guestErrors: string[] = [];
    readonly bridgeErrors: string[] = [];
    /** "contract@major fnN" of every plug-in function that a host caller dispatched. */
    readonly dispatched = new Set<string>();
    #bundles: GuestBundle[] = [];
    #hosts = new Map<bigint, { iface: HostContractInterface; impl: unknown }>();
    #handles: [bigint, number][] = [];
    #counter = memory.alloc(8, "counter");

    load(name: string, code: string): GuestBundle {
        const b = new GuestBundle(this, name, code);
        this.#bundles.push(b);
        this.#bump();
        return b;
    }
    reload(old: GuestBundle, code: string): GuestBundle {
        this.unload(old);
        return this.load(old.name, code);
    }
    unload(b: GuestBundle): void {
        b.dispose();
        this.#bundles = this.#bundles.filter((x) => x !== b);
        this.#bump();
    }
    #bump(): void {
        const [dv, off] = memory.dv(this.#counter, 8, "revision");
        dv.setBigUint64(off, dv.getBigUint64(off, true) + 1n, true);
    }
    revision(): bigint {
        const [dv, off] = memory.dv(this.#counter, 8, "revision");
        return dv.getBigUint64(off, true);
    }
    registerHostContract(iface: HostContractInterface): void {
        this.#hosts.set(iface.id, { iface, impl: iface.singleton ? iface.newInstance() : undefined });
    }

    #provider(id: bigint, minMajor: number, except?: GuestBundle): [GuestBundle, Registration] | null {
        for (const b of this.#bundles) {
            if (b === except) continue;
            for (const r of b.registrations) if (r.id === id && r.major >= minMajor) return [b, r];
        }
        return null;
    }

    // The calls of the generated host callers.
    findGuestContract(contractId: bigint, minMajor?: number): number {
        this.#handles.push([contractId, minMajor ?? 0]);
        return this.#handles.length;
    }
    resolveGuestContractInterface(handle: number): InterfaceView | null {
        const entry = this.#handles[handle - 1];
        if (entry === undefined) throw new CheckError(`unknown handle ${handle}`);
        const found = this.#provider(...entry);
        return found === null ? null : new InterfaceView(found[0], found[1]);
    }
    revisionCounter(): Deno.PointerValue {
        return ptr(this.#counter);
    }
    alloc(size: number, align?: number): Deno.PointerValue {
        if (align !== undefined && align !== 1) throw new CheckError(`alloc with alignment ${align}`);
        return ptr(memory.alloc(size));
    }
    free(p: Deno.PointerValue, size: number, align?: number): void {
        if (align !== undefined && align !== 1) throw new CheckError(`free with alignment ${align}`);
        memory.free(addrOf(p), size);
    }

    // The bridge's calls out of a guest.
    callHost(_from: GuestBundle, id: bigint, minVersion: number, index: number, args: number, out: number): number {
        const host = this.#hosts.get(id);
        if (host === undefined) return 1;
        if (host.iface.major < minVersion) return 1;
        const impl = host.iface.singleton ? host.impl : host.iface.newInstance();
        try {
            return host.iface.call(impl, index, ptr(args), ptr(out));
        } catch (e) {
            if (e instanceof CheckError) throw e;
            this.guestErrors.push(`host: ${e instanceof Error ? e.message : e}`);
            return 3;
        }
    }
    findPeer(from: GuestBundle, id: bigint, minMajor: number): number | null {
        return this.#provider(id, minMajor, from) === null ? null : 1;
    }
    dispatchPeer(from: GuestBundle, id: bigint, minMajor: number, index: number, args: number, out: number): number {
        const found = this.#provider(id, minMajor, from);
        if (found === null) return 2; // NotFound
        const [b, r] = found;
        if (index >= r.fnCount) return 6;
        const impl = b.newInstance(r);
        try {
            return b.call(r, impl, index, args, out);
        } finally {
            impl.dispose();
        }
    }
}
