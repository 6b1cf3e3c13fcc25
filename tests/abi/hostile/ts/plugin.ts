// The hostile peer's TypeScript plug-in (tests/abi/hostile/README.md): the
// generated QuickJS guest side of tests/fixtures/abi/hostile/bundle.toml with
// the smallest implementation a column needs, bundled with rolldown and run
// by the QuickJS loader stand-in. echo_* answer their arguments; via_* call
// host.hostile's echo function of their type through the generated
// host-contract caller with ordinary arguments and answer what it gives. A
// string or bytes arrives as the bridge's view and leaves as a plain string
// or Uint8Array (the glue copies it into the call's arena), so this file
// copies each view's bytes, the one thing it does with a value; a failure
// of the host-contract caller throws, which fails the relay's own call.
export * from "./guest/index";
import { setHostileImplFactory } from "./guest/index";
import { HostileContract } from "./guest/host_contracts";
import { Mode } from "./guest/types";
import type { Nest } from "./guest/types";

// deno-lint-ignore no-explicit-any
type Bridge = any;
type View = { ptr_lo: number; ptr_hi: number; len: number };

function bytesOf(q: Bridge, v: View): Uint8Array {
    const base = v.ptr_lo + v.ptr_hi * 4294967296;
    const out = new Uint8Array(v.len);
    for (let i = 0; i < v.len; i++) out[i] = q.readByte(base + i);
    return out;
}

// QuickJS has no TextDecoder.
function textOf(q: Bridge, v: View): string {
    let escaped = "";
    for (const b of bytesOf(q, v)) escaped += "%" + (b < 16 ? "0" : "") + b.toString(16);
    return decodeURIComponent(escaped);
}

// A Nest as the glue takes it back: its string and bytes as plain values.
function plainNest(q: Bridge, v: Nest) {
    const l = v.leaf;
    return { tag: v.tag, leaf: { flag: l.flag, mode: l.mode, text: textOf(q, l.text), data: bytesOf(q, l.data) } };
}

const zeroNest: Nest = {
    tag: 0,
    leaf: { flag: false, mode: Mode.Off, text: { ptr_lo: 0, ptr_hi: 0, len: 0 }, data: { ptr_lo: 0, ptr_hi: 0, len: 0, cap: 0 } },
};

setHostileImplFactory((bridge, hostLo, hostHi) => {
    const q = bridge;
    const hostile = (): HostileContract => {
        const caller = HostileContract.fromHost(q, { lo: hostLo, hi: hostHi }, 0);
        if (caller === null) throw new Error("host.hostile is not there");
        return caller;
    };
    return {
        fn0: (v) => v,
        fn1: (v) => v,
        fn2: (v) => textOf(q, v),
        fn3: (v) => bytesOf(q, v),
        fn4: (tag, flag, mode, text, data) => ({ tag, leaf: { flag, mode, text: textOf(q, text), data: bytesOf(q, data) } }),
        fn5: (v) => plainNest(q, v),
        // The caller gives a bool result as the number of its byte.
        fn6: () => hostile().echo_bool(false) !== 0,
        fn7: () => hostile().echo_mode(Mode.Off),
        fn8: () => textOf(q, hostile().echo_text("")),
        fn9: () => bytesOf(q, hostile().echo_data(new Uint8Array(0))),
        fn10: () => plainNest(q, hostile().echo_nest(zeroNest)),
        // Only the C peer answers these; a host drives them.
        fn11: () => {
            throw new Error("next_case is the peer's");
        },
        fn12: () => {
            throw new Error("failed is the peer's");
        },
    };
});
