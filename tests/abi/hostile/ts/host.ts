// The hostile peer's Deno host (tests/abi/hostile/README.md): the generated
// host side of tests/fixtures/abi/hostile/api.toml with host.hostile's echo
// implementation, over the Deno SDK stand-in (tests/abi/ts/quillmar.ts) and
// the C runtime stand-in, loading the peer's plug-in library and running the
// loop every host column runs:
//
//   loop: f = next_case(); stop at 0xFFFFFFFF
//         call f with ordinary arguments (false, Off, "", no bytes, the zero
//         Nest); when f is an echo function, send what it answered back
//         through the echo function of its type (a Nest through echo_nest)
//         every failure of a call: failed(code, message), then on
//
// The peer judges what arrives; this program never looks at a value.
//
//   deno run --allow-ffi --allow-read host.ts LIBQRT.so PEER.so KINDS
import { ContractError, HostilePeerContract } from "./gen/host/callers.ts";
import { createHostileVtable } from "./gen/host/interface_factories.ts";
import type { Hostile } from "./gen/host/contracts.ts";
import { Mode } from "./gen/host/types.ts";
import type { Nest } from "./gen/host/types.ts";
import { Runtime } from "quillmar";

// host.hostile answers its arguments as they came.
const echo: Hostile = {
    EchoBool: (v) => v,
    EchoMode: (v) => v,
    EchoText: (v) => v,
    EchoData: (v) => v,
    EchoPacked: (tag, flag, mode, text, data) => ({ tag, leaf: { flag, mode, text, data } }),
    EchoNest: (v) => v,
};

const DONE = 0xFFFFFFFF;
const zeroNest: Nest = { tag: 0, leaf: { flag: false, mode: Mode.Off, text: "", data: new Uint8Array(0) } };

// Calls function f of hostile.peer with ordinary arguments and sends an echo
// function's answer back.
function run(peer: HostilePeerContract, f: number): void {
    switch (f) {
        case 0: peer.echo_bool(peer.echo_bool(false)); break;
        case 1: peer.echo_mode(peer.echo_mode(Mode.Off)); break;
        case 2: peer.echo_text(peer.echo_text("")); break;
        case 3: peer.echo_data(peer.echo_data(new Uint8Array(0))); break;
        case 4: peer.echo_nest(peer.echo_packed(0, false, Mode.Off, "", new Uint8Array(0))); break;
        case 5: peer.echo_nest(peer.echo_nest(zeroNest)); break;
        case 6: peer.via_bool(); break;
        case 7: peer.via_mode(); break;
        case 8: peer.via_text(); break;
        case 9: peer.via_data(); break;
        case 10: peer.via_nest(); break;
        default: throw new Error(`next_case named function ${f}`);
    }
}

const [libqrt, peerPath, kinds] = Deno.args;
const rt = new Runtime(libqrt, kinds);
let ok = rt.addHostContract(createHostileVtable(rt, () => echo)) &&
    rt.lib.symbols.qrt_load(rt.qrt, new TextEncoder().encode(peerPath + "\0")) === 0;
if (ok) {
    const peer = HostilePeerContract.create(rt, 1);
    if (peer === null) {
        console.error("hostile.peer did not resolve");
        ok = false;
    } else {
        for (let f = peer.next_case(); f !== DONE; f = peer.next_case()) {
            try {
                run(peer, f);
            } catch (e) {
                // A failure without a code (a TypeError of the glue) goes as 0xFFFFFFFF.
                peer.failed(e instanceof ContractError ? e.code : DONE, e instanceof Error ? e.message : String(e));
            }
        }
        peer.destroy();
    }
}
Deno.exit(rt.finish() === 0 && ok ? 0 : 1);
