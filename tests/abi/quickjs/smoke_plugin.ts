// The QuickJS plug-in of the smoke round trip over any schema
// (scripts/check-abi-matrix.sh --smoke, --seeds), bundled with the generated
// guest side, the schema that smoke_schema.py writes, smoke_callers.ts (the
// generated host-contract and peer caller modules, or empty ones) and the
// table of their methods that smoke_methods.mjs reads from them.
//
// The values follow tests/compile/cpp/smoke/smoke.hpp: argument k of a call
// and the result of function k are make(TYPE, k): a number k + 1 (a pointer
// and a 64-bit value too, as { lo, hi }), a bool that alternates, "smoke" for
// a string and 1, 2, 3 for bytes, the first variant of an enum (a bit set's
// value k + 1, an enum without variants 0), a record zeroed but for its enums,
// each set as argument 0 of its type would be; records are not compared.
// An implementation returns strings and bytes as plain values (a record's
// too), which the generated wrapper copies into the caller's call arena.
// Every plug-in factory is set to an implementation that checks its
// arguments and answers so; quillmar_smoke_guest_calls calls every host
// contract function and every peer function that resolves, the same way.
export * from "./guest/index";
import * as contracts from "./guest/contracts";
import * as types from "./guest/types";
import { SCHEMA } from "./smoke_schema";
import { hosts, peers } from "./smoke_callers";
import { METHODS } from "./smoke_methods";

// deno-lint-ignore-file no-explicit-any
type Bridge = any;
type Fn = { name: string; params: (string | null)[]; ret: string | null };
const schema = SCHEMA as unknown as {
    records: Record<string, [string, string][]>;
    enums: Record<string, { bitflag: boolean; first: string | null }>;
    contracts: Record<string, { kind: string; functions: Fn[] }>;
};

const TEXT = [0x73, 0x6D, 0x6F, 0x6B, 0x65]; // "smoke"
const BYTES = [1, 2, 3];
const INTS = new Set(["u8", "u16", "u32", "i8", "i16", "i32", "f32", "f64"]);
const WIDE = new Set(["u64", "i64", "ptr"]);

const hex = (lo: number, hi: number): string =>
    "0x" + (hi >>> 0).toString(16).padStart(8, "0") + (lo >>> 0).toString(16).padStart(8, "0");

// An enum's value as the generated code takes and gives it: a bigint for an
// enum whose values do not all fit a number exactly (the types module then
// writes them as bigints), else a number.
function enumValue(name: string, k: number): number | bigint {
    const e = schema.enums[name];
    const table = ((types as any)[name] ?? (types as any)[name + "_"]) as Record<string, number | bigint> | undefined;
    const wide = table !== undefined && Object.values(table).some((v) => typeof v === "bigint");
    if (e.bitflag) return wide ? BigInt(k + 1) : k + 1;
    if (e.first === null) return 0;
    if (table === undefined || table[e.first] === undefined) throw new Error(`no variant ${name}.${e.first}`);
    return table[e.first];
}

// A field set as an own data property: assigning to a field named
// `__proto__` would set the object's prototype instead.
function setField(out: Record<string, unknown>, field: string, value: unknown): void {
    Object.defineProperty(out, field, { value, enumerable: true, writable: true, configurable: true });
}

// A record zeroed but for its enums: as a caller method takes it (`caller`
// set: texts and bytes as views with a null pointer), or as an implementation
// returns it (an empty string and an empty Uint8Array).
function zeroRecord(name: string, caller: boolean, depth = 0): Record<string, unknown> {
    if (depth > 32) throw new Error(`record ${name} nests too deep`);
    const out: Record<string, unknown> = {};
    for (const [field, type] of schema.records[name]) {
        let value: unknown = 0;
        if (type === "bool") value = false;
        else if (WIDE.has(type)) value = { lo: 0, hi: 0 };
        else if (type === "StringView") value = caller ? { ptr_lo: 0, ptr_hi: 0, len: 0 } : "";
        else if (type === "Buffer") value = caller ? { ptr_lo: 0, ptr_hi: 0, len: 0, cap: 0 } : new Uint8Array(0);
        else if (type.startsWith("enum:")) value = enumValue(type.slice(5), 0);
        else if (type.startsWith("record:")) value = zeroRecord(type.slice(7), caller, depth + 1);
        setField(out, field, value);
    }
    return out;
}

function bytesOf(q: Bridge, v: { ptr_lo: number; ptr_hi: number; len: number }): number[] {
    const base = v.ptr_lo + v.ptr_hi * 4294967296;
    const out: number[] = [];
    for (let i = 0; i < v.len; i++) out.push(q.readByte(base + i));
    return out;
}
const same = (a: number[], b: number[]): boolean => a.length === b.length && a.every((x, i) => x === b[i]);

// Whether `got`, as the generated code hands a value of `type` over (an
// argument to an implementation, or a caller's result when `read` is set,
// which gives bools as numbers), is make(type, k).
function matches(q: Bridge, type: string, got: any, k: number, read: boolean): boolean {
    if (INTS.has(type)) return got === k + 1;
    if (type === "bool") return read ? got === (k % 2 === 0 ? 1 : 0) : got === (k % 2 === 0);
    if (WIDE.has(type)) return got !== null && typeof got === "object" && got.lo === k + 1 && got.hi === 0;
    if (type === "StringView") return got !== null && typeof got === "object" && same(bytesOf(q, got), TEXT);
    if (type === "Buffer") return got !== null && typeof got === "object" && same(bytesOf(q, got), BYTES);
    if (type.startsWith("enum:")) return got === enumValue(type.slice(5), k);
    return true; // records are not compared
}

// make(type, k) as an implementation returns it (`caller` unset) or as a
// caller method takes it: strings and bytes as a string and a Uint8Array
// either way; a record's as zeroRecord gives them.
function make(type: string, k: number, caller: boolean): unknown {
    if (INTS.has(type)) return k + 1;
    if (type === "bool") return k % 2 === 0;
    if (WIDE.has(type)) return { lo: k + 1, hi: 0 };
    if (type === "StringView") return "smoke";
    if (type === "Buffer") return new Uint8Array(BYTES);
    if (type.startsWith("enum:")) return enumValue(type.slice(5), k);
    return zeroRecord(type.slice(7), caller);
}

// Every plug-in factory, each found by the interface object it sets.
const interfaces = Object.values(contracts).filter((v: any) => v && typeof v === "object" && "fnCount" in v) as any[];
for (const [name, setter] of Object.entries(contracts)) {
    if (!/^set.*Factory_*$/.test(name) || typeof setter !== "function") continue; // an escaped name ends in _
    const probe = () => ({});
    (setter as any)(probe);
    const iface = interfaces.find((i) => i.factory === probe);
    if (iface === undefined) throw new Error(`${name} sets no interface`);
    const contract = schema.contracts[hex(iface.contractLo, iface.contractHi)];
    if (contract === undefined) throw new Error(`${name}: a contract the schema lacks`);
    (setter as any)((bridge: Bridge) => {
        const impl: Record<string, (...args: unknown[]) => unknown> = {};
        contract.functions.forEach((fn, k) => {
            impl[`fn${k}`] = (...args: unknown[]) => {
                fn.params.forEach((type, j) => {
                    if (type !== null && !matches(bridge, type, args[j], j, false)) {
                        throw new Error(`${fn.name}: argument ${j} arrived changed`);
                    }
                });
                return fn.ret === null ? undefined : make(fn.ret, k, false);
            };
        });
        return impl;
    });
}

// A setter this loop missed would leave its contract without instances.
for (const iface of interfaces) {
    if (typeof iface.factory !== "function") throw new Error(`no factory set for ${iface.contractName}`);
}

/** Calls every host contract function and every function of every peer
 * that resolves; answers [failures, host calls, peer calls]. */
export function quillmar_smoke_guest_calls(hostLo: number, hostHi: number, bridge: Bridge): number[] {
    const host = { lo: hostLo, hi: hostHi };
    let failures = 0;
    // Each function k is called through the method that the generated class
    // has for it, which is named after the function only while the name
    // meets none of the class's own members.
    const run = (caller: any, methods: Record<string, string> | undefined, functions: Fn[], what: string): number => {
        functions.forEach((fn, k) => {
            try {
                const method = methods !== undefined && own(methods, String(k)) ? methods[String(k)] : undefined;
                if (method === undefined || typeof caller[method] !== "function") throw new Error(`no method calls function ${k}`);
                const args = fn.params.map((type, j) => (type === null ? undefined : make(type, j, true)));
                const got = caller[method](...args);
                if (fn.ret !== null && !matches(bridge, fn.ret, got, k, true)) throw new Error("the result arrived changed");
            } catch (e) {
                failures++;
                console_error(`FAILED: ${what} ${fn.name}: ${(e as Error).message}`);
            }
        });
        return functions.length;
    };
    let hostCalls = 0;
    for (const [name, cls] of Object.entries(hosts as Record<string, any>)) {
        if (typeof cls !== "function" || typeof cls.fromHost !== "function") continue;
        const id = (hosts as any)[name.toUpperCase() + "_ID"];
        const contract = typeof id === "bigint" ? schema.contracts["0x" + id.toString(16).padStart(16, "0")] : undefined;
        if (contract === undefined) throw new Error(`${name}: no id constant of a host contract`);
        hostCalls += run(cls.fromHost(bridge, host), methodsOf(METHODS.hosts, name), contract.functions, "host");
    }
    let peerCalls = 0;
    for (const [name, cls] of Object.entries(peers as Record<string, any>)) {
        if (typeof cls !== "function" || typeof cls.resolve !== "function") continue;
        const contract = schema.contracts[hex(cls.CONTRACT_ID_LO, cls.CONTRACT_ID_HI)];
        if (contract === undefined) throw new Error(`${name}: a peer contract the schema lacks`);
        const peer = cls.resolve(bridge, host);
        if (peer !== null) peerCalls += run(peer, methodsOf(METHODS.peers, name), contract.functions, "peer");
    }
    return [failures, hostCalls, peerCalls];
}

// QuickJS of this release has no Object.hasOwn.
const own = (o: object, key: string): boolean => Object.prototype.hasOwnProperty.call(o, key);
function methodsOf(table: unknown, cls: string): Record<string, string> | undefined {
    const classes = table as Record<string, Record<string, string>>;
    return own(classes, cls) ? classes[cls] : undefined;
}

// QuickJS has no console: a failure's text goes with the count.
const messages: string[] = [];
function console_error(text: string): void {
    messages.push(text);
}
export function quillmar_smoke_messages(): string {
    return messages.splice(0).join("\n");
}
