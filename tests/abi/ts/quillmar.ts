// Stand-in of the runtime's Deno SDK module ('quillmar', mapped by an import
// map) over the C runtime stand-in of the cross-language runs
// (tests/abi/runtime_stand_in.c, loaded with Deno's FFI): the runtime object
// that the generated host callers resolve guest contracts through, and the
// builder that turns a generated host contract factory into a host contract
// interface record that the C runtime can register. Everything it does goes
// through the records of tests/abi/quillmar_abi.h, laid out as ABI_RECORDS
// below says (tests/abi/check_stand_ins.py holds that table to gcc's layout
// of the header), and through the HostApi's function table; the stand-in's
// own qrt_* functions serve only to set a run up and to inspect it.

type Member = [name: string, offset: number] | [name: string, offset: number, parameters: number];

/** The header's records: size, alignment, and each member's offset in the
 * header's order (a function pointer with its number of parameters). */
export const ABI_RECORDS: Record<string, { union?: true; size: number; align: number; members: Member[] }> = {
    StringView: { size: 16, align: 8, members: [["ptr", 0], ["len", 8]] },
    Buffer: { size: 24, align: 8, members: [["ptr", 0], ["len", 8], ["cap", 16]] },
    Version: { size: 12, align: 4, members: [["major", 0], ["minor", 4], ["patch", 8]] },
    AbiError: { size: 24, align: 8, members: [["code", 0], ["message", 8]] },
    VmLoaderData: { size: 8, align: 8, members: [["data", 0]] },
    GuestContractInstance: { size: 16, align: 8, members: [["data", 0], ["contract_id", 8]] },
    HostContractInstance: { size: 8, align: 8, members: [["data", 0]] },
    GuestContractHandle: { size: 4, align: 4, members: [["index", 0]] },
    ArenaOverflowBlock: { size: 24, align: 8, members: [["next", 0], ["used", 8], ["capacity", 16]] },
    CallArena: {
        size: 40, align: 8,
        members: [["cur", 0], ["end", 8], ["base", 16], ["host", 24], ["first_overflow", 32]],
    },
    NativeDispatch: { size: 16, align: 8, members: [["function_count", 0], ["functions", 8]] },
    VmDispatch: { size: 16, align: 8, members: [["call", 0, 7], ["loader_data", 8]] },
    DispatchMechanisms: { union: true, size: 16, align: 8, members: [["native", 0], ["vm", 0]] },
    GuestContractInterface: {
        size: 56, align: 8,
        members: [["contract_id", 0], ["contract_version", 8], ["dispatch_type", 20], ["create_instance", 24, 4],
            ["destroy_instance", 32, 3], ["dispatch", 40]],
    },
    HostContractInterface: {
        size: 80, align: 8,
        members: [["contract_id", 0], ["contract_version", 8], ["singleton", 20], ["dispatch_type", 24],
            ["runtime", 32], ["user_data", 40], ["create_instance", 48, 3], ["destroy_instance", 56, 2],
            ["dispatch", 64]],
    },
    PluginDescriptor: { size: 48, align: 8, members: [["name", 0], ["contract_name", 16], ["version", 32]] },
    HostApi: {
        size: 88, align: 8,
        members: [["alloc", 0, 3], ["free", 8, 4], ["log", 16, 4], ["revision_counter", 24, 1],
            ["find_guest_contract", 32, 3], ["resolve_guest_contract", 40, 2], ["create_guest_instance", 48, 4],
            ["destroy_guest_instance", 56, 3], ["register_guest_contract", 64, 4],
            ["resolve_host_contract_interface", 72, 3], ["get_host_contract", 80, 3]],
    },
};

/** The header's enums, with their values. */
export const ABI_ENUMS: Record<string, [string, number][]> = {
    AbiErrorCode: [["Ok", 0], ["Generic", 1], ["NotFound", 2], ["Panic", 3], ["HostContractNotFound", 4],
        ["HostContractCallFailed", 5], ["FunctionNotAvailable", 6], ["InvalidPointer", 8]],
    DispatchType: [["Native", 0], ["VirtualMachine", 1]],
};

function at(record: string, member: string): number {
    const m = ABI_RECORDS[record].members.find((x) => x[0] === member);
    if (m === undefined) throw new Error(`${record} has no member ${member}`);
    return m[1];
}
function code(name: string): number {
    return ABI_ENUMS.AbiErrorCode.find((x) => x[0] === name)![1];
}
const NATIVE = 0;
const VIRTUAL_MACHINE = 1;
const GUEST = {
    id: at("GuestContractInterface", "contract_id"),
    dispatchType: at("GuestContractInterface", "dispatch_type"),
    create: at("GuestContractInterface", "create_instance"),
    destroy: at("GuestContractInterface", "destroy_instance"),
    dispatch: at("GuestContractInterface", "dispatch"),
};
const NATIVE_COUNT = at("NativeDispatch", "function_count");
const NATIVE_FUNCTIONS = at("NativeDispatch", "functions");
const VM_CALL = at("VmDispatch", "call");
const VM_LOADER_DATA = at("VmDispatch", "loader_data");
const NO_HANDLE = 0xFFFFFFFF;

// The native signatures, by value where the header passes records by value.
const INSTANCE = { struct: ["pointer", "u64"] } as const;
const LOADER_DATA = { struct: ["pointer"] } as const;
const HOST_INSTANCE = { struct: ["pointer"] } as const;
const SIG = {
    alloc: { parameters: ["pointer", "usize", "usize"], result: "pointer" },
    free: { parameters: ["pointer", "pointer", "usize", "usize"], result: "void" },
    revisionCounter: { parameters: ["pointer"], result: "pointer" },
    // GuestContractHandle is one uint32_t, returned as such.
    find: { parameters: ["pointer", "u64", "u32"], result: "u32" },
    resolve: { parameters: ["pointer", "u32"], result: "pointer" },
    createInstance: { parameters: ["pointer", "pointer", "pointer", "buffer"], result: "void" },
    destroyInstance: { parameters: ["pointer", "pointer", INSTANCE], result: "void" },
    guestEntry: { parameters: [INSTANCE, "pointer", "pointer", "buffer"], result: "void" },
    vmCall: { parameters: [LOADER_DATA, INSTANCE, "u32", "pointer", "pointer", "pointer", "buffer"], result: "void" },
    hostCreate: { parameters: ["pointer", "pointer", "pointer"], result: "void" },
    hostDestroy: { parameters: ["pointer", HOST_INSTANCE], result: "void" },
    hostEntry: { parameters: ["pointer", "pointer", "pointer", "pointer"], result: "void" },
} as const;

// The stand-in's own functions (tests/abi/qrt.h).
const QRT = {
    qrt_new: { parameters: [], result: "pointer" },
    qrt_host_api: { parameters: ["pointer"], result: "pointer" },
    qrt_load_result_kinds: { parameters: ["pointer", "buffer"], result: "i32" },
    qrt_add_host_contract: { parameters: ["pointer", "pointer"], result: "pointer" },
    qrt_load: { parameters: ["pointer", "buffer"], result: "i32" },
    qrt_reload: { parameters: ["pointer"], result: "i32" },
    qrt_unload: { parameters: ["pointer"], result: "i32" },
    qrt_open: { parameters: ["pointer", "buffer"], result: "i32" },
    qrt_swap: { parameters: ["pointer", "i32", "buffer"], result: "i32" },
    qrt_close: { parameters: ["pointer", "i32"], result: "i32" },
    qrt_use_vm: { parameters: ["pointer", "i32"], result: "void" },
    qrt_find: { parameters: ["pointer", "u64", "u32"], result: "u32" },
    qrt_slot_count: { parameters: ["pointer"], result: "u32" },
    qrt_slot_contract_id: { parameters: ["pointer", "u32"], result: "u64" },
    qrt_revision: { parameters: ["pointer"], result: "u64" },
    qrt_live_instances: { parameters: ["pointer"], result: "usize" },
    qrt_blocks_allocated: { parameters: ["pointer"], result: "usize" },
    qrt_block_count: { parameters: ["pointer"], result: "usize" },
    qrt_refuse_allocs: { parameters: ["pointer", "i32"], result: "void" },
    qrt_reload_after_create: { parameters: ["pointer", "i32"], result: "void" },
    qrt_refused_allocs: { parameters: ["pointer"], result: "usize" },
    qrt_vm_calls: { parameters: ["pointer"], result: "usize" },
    qrt_take_logs: { parameters: ["pointer"], result: "pointer" },
    qrt_fail: { parameters: ["pointer", "buffer"], result: "void" },
    qrt_finish: { parameters: ["pointer"], result: "usize" },
} as const;

const encoder = new TextEncoder();
function cString(text: string): Uint8Array {
    return encoder.encode(text + "\0");
}
function addr(p: Deno.PointerValue): bigint {
    return p === null ? 0n : BigInt(Deno.UnsafePointer.value(p));
}
function view(p: Deno.PointerValue, what: string): Deno.UnsafePointerView {
    if (p === null) throw new Error(`${what}: null pointer`);
    return new Deno.UnsafePointerView(p);
}
function dataView(p: Deno.PointerValue, size: number, what: string): DataView {
    if (p === null) throw new Error(`${what}: null pointer`);
    return new DataView(Deno.UnsafePointerView.getArrayBuffer(p, size));
}
function fnAt<const D extends Deno.ForeignFunction>(table: Deno.PointerValue, offset: number, def: D, what: string) {
    const p = view(table, what).getPointer(offset);
    if (p === null) throw new Error(`${what}: null function pointer`);
    // The record hands out an untyped pointer; the definition says what it is.
    return new Deno.UnsafeFnPointer(p as never, def);
}

/** Native memory that stays where it is while this object lives. */
function block(size: number): [Uint8Array, DataView, Deno.PointerObject] {
    const bytes = new Uint8Array(size);
    const p = Deno.UnsafePointer.of(bytes);
    if (p === null) throw new Error("no pointer for a fresh block");
    return [bytes, new DataView(bytes.buffer), p];
}

const ARENA_REGION = 512;
const OVERFLOW = ABI_RECORDS.ArenaOverflowBlock;

/** A caller's call arena: a primary region and the overflow blocks that the
 * runtime chains to it through HostApi.alloc, reset before every call that
 * takes it and freed through HostApi.free at teardown. */
class Arena {
    readonly #record: DataView;
    readonly pointer: Deno.PointerObject;
    readonly #region: Deno.PointerObject;
    readonly #keep: Uint8Array[];

    constructor(readonly rt: Runtime) {
        const [rb, record, p] = block(ABI_RECORDS.CallArena.size);
        const [gb, , region] = block(ARENA_REGION);
        this.#keep = [rb, gb];
        this.#record = record;
        this.pointer = p;
        this.#region = region;
        record.setBigUint64(at("CallArena", "host"), addr(rt.host), true);
        record.setBigUint64(at("CallArena", "first_overflow"), 0n, true);
        this.reset();
    }

    #overflow(): bigint[] {
        const blocks: bigint[] = [];
        for (let b = this.#record.getBigUint64(at("CallArena", "first_overflow"), true); b !== 0n;) {
            blocks.push(b);
            b = view(Deno.UnsafePointer.create(b), "overflow block").getBigUint64(at("ArenaOverflowBlock", "next"));
        }
        return blocks;
    }

    reset(): void {
        const base = addr(this.#region);
        this.#record.setBigUint64(at("CallArena", "cur"), base, true);
        this.#record.setBigUint64(at("CallArena", "end"), base + BigInt(ARENA_REGION), true);
        this.#record.setBigUint64(at("CallArena", "base"), base, true);
        for (const b of this.#overflow()) {
            dataView(Deno.UnsafePointer.create(b), OVERFLOW.size, "overflow block")
                .setBigUint64(at("ArenaOverflowBlock", "used"), BigInt(OVERFLOW.size), true);
        }
    }

    close(): void {
        for (const b of this.#overflow()) {
            const p = Deno.UnsafePointer.create(b);
            const capacity = view(p, "overflow block").getBigUint64(at("ArenaOverflowBlock", "capacity"));
            this.rt.hostFree(p, capacity, OVERFLOW.align);
        }
        this.#record.setBigUint64(at("CallArena", "first_overflow"), 0n, true);
        void this.#keep;
    }
}

/** A resolved guest contract interface, as the generated host callers use it. */
export class GuestContractInterfaceView {
    readonly #rt: Runtime;
    readonly #handle: number;
    readonly #iface: Deno.PointerObject;
    readonly #contractId: bigint;

    constructor(rt: Runtime, handle: number, iface: Deno.PointerObject) {
        this.#rt = rt;
        this.#handle = handle;
        this.#iface = iface;
        this.#contractId = view(iface, "interface").getBigUint64(GUEST.id);
    }

    #native(): boolean {
        return view(this.#iface, "interface").getUint32(GUEST.dispatchType) === NATIVE;
    }

    isValid(): boolean {
        return addr(this.#rt.resolvePointer(this.#handle)) === addr(this.#iface);
    }

    /** 0 for an interface behind a virtual machine, whose table is not ours to see. */
    functionCount(): number {
        return this.#native() ? view(this.#iface, "interface").getUint32(GUEST.dispatch + NATIVE_COUNT) : 0;
    }

    createInstance(): Uint8Array {
        const out = new Uint8Array(ABI_RECORDS.GuestContractInstance.size);
        this.#rt.api("create_guest_instance", SIG.createInstance).call(this.#rt.host, this.#iface, null, out);
        return out;
    }

    destroyInstance(instance: Uint8Array): void {
        this.#rt.api("destroy_guest_instance", SIG.destroyInstance).call(this.#rt.host, this.#iface, instance);
    }

    /** Calls function `slot` natively, or through the VM entry with the
     * runtime's call arena when the function returns a variable-size value;
     * returns the AbiError code. */
    dispatch(slot: number, instance: Uint8Array, argsPtr: Deno.PointerValue, outPtr: Deno.PointerValue): number {
        const err = new Uint8Array(ABI_RECORDS.AbiError.size);
        const dispatch = GUEST.dispatch;
        // The plug-in side wrote the record: a dispatch type that is neither
        // is refused before anything is called, and a null entry or VM entry
        // point is as unavailable as a function beyond the table.
        const kind = view(this.#iface, "interface").getUint32(GUEST.dispatchType);
        if (kind !== NATIVE && kind !== VIRTUAL_MACHINE) return code("Generic");
        if (kind === NATIVE) {
            const count = view(this.#iface, "interface").getUint32(dispatch + NATIVE_COUNT);
            if (!Number.isInteger(slot) || slot < 0 || slot >= count) return code("FunctionNotAvailable");
            const table = view(this.#iface, "interface").getPointer(dispatch + NATIVE_FUNCTIONS);
            if (view(table, "function table").getPointer(slot * 8) === null) return code("FunctionNotAvailable");
            fnAt(table, slot * 8, SIG.guestEntry, `function ${slot}`).call(instance, argsPtr, outPtr, err);
        } else if (view(this.#iface, "interface").getPointer(dispatch + VM_CALL) === null) {
            return code("FunctionNotAvailable");
        } else {
            const loaderData = new Uint8Array(ABI_RECORDS.VmLoaderData.size);
            new DataView(loaderData.buffer).setBigUint64(0, view(this.#iface, "interface").getBigUint64(dispatch + VM_LOADER_DATA), true);
            let arena: Deno.PointerValue = null;
            if (this.#rt.variableSize(this.#contractId, slot)) {
                this.#rt.arena.reset();
                arena = this.#rt.arena.pointer;
            }
            fnAt(this.#iface, dispatch + VM_CALL, SIG.vmCall, "VM entry")
                .call(loaderData, instance, slot, argsPtr, outPtr, arena, err);
        }
        return new DataView(err.buffer).getUint32(at("AbiError", "code"), true);
    }
}

/** The runtime object of a Deno host: the HostApi of the C runtime stand-in. */
export class Runtime {
    readonly lib: Deno.DynamicLibrary<typeof QRT>;
    readonly qrt: Deno.PointerObject;
    readonly host: Deno.PointerObject;
    readonly arena: Arena;
    /** Blocks that alloc gave out, by address, with their size and alignment. */
    readonly #blocks = new Map<bigint, [number, number]>();
    /** Frees of blocks that alloc never gave out, such as a plug-in's result. */
    foreignFrees = 0;
    readonly #kinds = new Map<bigint, string>();
    readonly #interfaces: HostContractInterface[] = [];

    /** LIBQRT: the stand-in's library; KINDS: its result-kinds file (tests/abi/result_kinds.py). */
    constructor(libqrt: string, kinds: string) {
        this.lib = Deno.dlopen(libqrt, QRT);
        const rt = this.lib.symbols.qrt_new();
        const host = this.lib.symbols.qrt_host_api(rt);
        if (rt === null || host === null) throw new Error("qrt_new failed");
        this.qrt = rt;
        this.host = host;
        if (this.lib.symbols.qrt_load_result_kinds(rt, cString(kinds)) !== 0) throw new Error(`cannot read ${kinds}`);
        for (const line of Deno.readTextFileSync(kinds).split("\n")) {
            const [id, letters] = line.trim().split(/\s+/);
            if (id) this.#kinds.set(BigInt(id), letters ?? "");
        }
        this.arena = new Arena(this);
    }

    /** A function of the HostApi table. */
    api<const D extends Deno.ForeignFunction>(member: string, def: D) {
        return fnAt(this.host, at("HostApi", member), def, `HostApi.${member}`);
    }

    variableSize(contractId: bigint, slot: number): boolean {
        const kind = this.#kinds.get(contractId)?.[slot];
        if (kind === undefined) throw new Error(`no result kind for function ${slot} of 0x${contractId.toString(16)}`);
        return kind !== "f";
    }

    // ---- what the generated host callers call ----

    findGuestContract(contractId: bigint, minVersion?: number): number {
        return this.api("find_guest_contract", SIG.find).call(this.host, contractId, minVersion ?? 0);
    }

    resolvePointer(handle: number): Deno.PointerValue {
        if (handle === NO_HANDLE) return null;
        return this.api("resolve_guest_contract", SIG.resolve).call(this.host, handle);
    }

    resolveGuestContractInterface(handle: number): GuestContractInterfaceView | null {
        const p = this.resolvePointer(handle);
        return p === null ? null : new GuestContractInterfaceView(this, handle, p);
    }

    revisionCounter(): Deno.PointerValue {
        return this.api("revision_counter", SIG.revisionCounter).call(this.host);
    }

    alloc(size: number, align = 1): Deno.PointerValue {
        const p = this.api("alloc", SIG.alloc).call(this.host, BigInt(size), BigInt(align));
        if (p !== null) this.#blocks.set(addr(p), [size, align]);
        return p;
    }

    /** Frees a block from alloc with the size and alignment it was taken
     * with (the C runtime checks both). Any other block is not the host's to
     * free: a native plug-in's result lies in the plug-in's memory and a VM
     * result in the call arena. Such a free fails the run: it is counted
     * here and reported to the C runtime, whose finish counts it as an error,
     * and it throws. */
    free(ptr: Deno.PointerValue, size: number, align = 1): void {
        const a = addr(ptr);
        if (!this.#blocks.has(a)) {
            ++this.foreignFrees;
            const what = `free of 0x${a.toString(16)} (${size} bytes), a block that alloc did not give out`;
            this.lib.symbols.qrt_fail(this.qrt, cString(what));
            throw new Error(what);
        }
        this.#blocks.delete(a);
        this.hostFree(ptr, size, align);
    }

    /** Blocks from alloc not freed yet. */
    liveBlocks(): number {
        return this.#blocks.size;
    }

    hostFree(ptr: Deno.PointerValue, size: number | bigint, align: number): void {
        this.api("free", SIG.free).call(this.host, ptr, BigInt(size), BigInt(align));
    }

    /** Hands a host contract interface to the C runtime. */
    addHostContract(iface: HostContractInterface): boolean {
        this.#interfaces.push(iface);
        return this.lib.symbols.qrt_add_host_contract(this.qrt, iface.pointer) !== null;
    }

    /** Ends the run: frees the arena's blocks, then the runtime checks what
     * is left; returns its error count. */
    finish(): number {
        this.arena.close();
        const errors = Number(this.lib.symbols.qrt_finish(this.qrt));
        for (const iface of this.#interfaces) iface.close();
        this.lib.close();
        return errors;
    }
}

// ---- host contracts ----

/** One host contract function: reads the arguments, calls the implementation, writes the result. */
export type HostMethod<T> = (impl: T, argsPtr: Deno.PointerValue, outPtr: Deno.PointerValue) => number;

export interface HostContractSpec<T> {
    contractIdLo: number;
    contractIdHi: number;
    major: number;
    minor: number;
    singleton: boolean;
    factory: () => T;
    methods: HostMethod<T>[];
}

/** A host contract interface record in native memory, with the callbacks it points at. */
export interface HostContractInterface {
    readonly pointer: Deno.PointerObject;
    readonly id: bigint;
    /** Implementations alive now (created by the runtime, not yet destroyed). */
    live(): number;
    close(): void;
}

// Written into an AbiError when a host implementation throws: the thrown
// error's message (the generated entries throw a TypeError naming a wrong
// result), kept until the next failure. Callbacks run on the isolate's one
// thread, so the text stays whole for the plug-in that reads it after the call.
let panicText: Uint8Array = new Uint8Array(0);
function panicMessage(e: unknown): Uint8Array {
    const text = e instanceof Error ? e.message : String(e);
    panicText = encoder.encode(text.length > 0 ? text : "the host implementation threw");
    return panicText;
}

export function buildHostContractInterface<T>(spec: HostContractSpec<T>): HostContractInterface {
    for (const word of [spec.contractIdLo, spec.contractIdHi]) {
        if (!Number.isInteger(word) || word < 0 || word > 0xFFFFFFFF) throw new Error(`bad contract id word ${word}`);
    }
    const id = (BigInt(spec.contractIdHi) << 32n) | BigInt(spec.contractIdLo);
    const impls = new Map<number, T>();
    let next = 1;
    let single = 0;
    const rec = ABI_RECORDS.HostContractInterface;
    const [recordBytes, record, pointer] = block(rec.size);
    const [tableBytes, table, tablePtr] = block(Math.max(spec.methods.length, 1) * 8);

    const create = new Deno.UnsafeCallback(SIG.hostCreate, (_self, _args, out) => {
        let token = single;
        if (token === 0) {
            token = next++;
            impls.set(token, spec.factory());
            if (spec.singleton) single = token;
        }
        dataView(out, ABI_RECORDS.HostContractInstance.size, "create_instance out").setBigUint64(0, BigInt(token), true);
    });
    const destroy = new Deno.UnsafeCallback(SIG.hostDestroy, (_self, instance) => {
        const token = Number(new DataView(instance.buffer, instance.byteOffset).getBigUint64(0, true));
        if (token !== single) impls.delete(token);
    });
    const entries = spec.methods.map((method) =>
        new Deno.UnsafeCallback(SIG.hostEntry, (data, args, out, err) => {
            const e = dataView(err, ABI_RECORDS.AbiError.size, "AbiError");
            const impl = impls.get(Number(addr(data)));
            let status: number;
            let text: Uint8Array = new Uint8Array(0);
            if (impl === undefined) {
                status = code("InvalidPointer");
            } else {
                try {
                    status = method(impl, args, out);
                } catch (thrown) {
                    status = code("Panic");
                    text = panicMessage(thrown);
                }
            }
            e.setUint32(at("AbiError", "code"), status, true);
            const message = at("AbiError", "message");
            const ptr = text.length > 0 ? addr(Deno.UnsafePointer.of(text)) : 0n;
            e.setBigUint64(message + at("StringView", "ptr"), ptr, true);
            e.setBigUint64(message + at("StringView", "len"), BigInt(text.length), true);
        })
    );
    entries.forEach((cb, i) => table.setBigUint64(i * 8, addr(cb.pointer), true));

    const version = at("HostContractInterface", "contract_version");
    record.setBigUint64(at("HostContractInterface", "contract_id"), id, true);
    record.setUint32(version + at("Version", "major"), spec.major, true);
    record.setUint32(version + at("Version", "minor"), spec.minor, true);
    record.setUint32(version + at("Version", "patch"), 0, true);
    record.setUint8(at("HostContractInterface", "singleton"), spec.singleton ? 1 : 0);
    record.setUint32(at("HostContractInterface", "dispatch_type"), NATIVE, true);
    record.setBigUint64(at("HostContractInterface", "create_instance"), addr(create.pointer), true);
    record.setBigUint64(at("HostContractInterface", "destroy_instance"), addr(destroy.pointer), true);
    const dispatch = at("HostContractInterface", "dispatch");
    record.setUint32(dispatch + NATIVE_COUNT, spec.methods.length, true);
    record.setBigUint64(dispatch + NATIVE_FUNCTIONS, addr(tablePtr), true);

    const keep = [recordBytes, tableBytes];
    return {
        pointer,
        id,
        live: () => impls.size,
        close: () => {
            create.close();
            destroy.close();
            entries.forEach((cb) => cb.close());
            void keep;
        },
    };
}
