// The notes plug-in of docs/guide/cpp_ts/bundle.toml in TypeScript, for the
// runtime's QuickJS loader. It sits beside the generated guest/ and is
// bundled, re-exporting guest/index, into the bundle's file:
//
//   rolldown plugin.ts --format iife --name quillmar_bundle --platform neutral --file notes.js
export * from "./guest/index";
import { setNotesFactory } from "./guest/index";
import { HostClockContract } from "./guest/host_contracts";
import type { Note } from "./guest/types";

/** What this plug-in uses of the loader's bridge (the generated code takes
 * it untyped). */
interface Bridge {
    readByte(address: number): number;
    writeByte(address: number, value: number): void;
    alloc(size: number): [number, number];
    free(lo: number, hi: number, size: number, align: number): void;
}

/** A string as it arrives: the halves of its UTF-8 bytes' address, and their number. */
interface StringView {
    ptr_lo: number;
    ptr_hi: number;
    len: number;
}

function readString(bridge: Bridge, view: StringView): string {
    const address = view.ptr_lo + view.ptr_hi * 4294967296;
    const escaped: string[] = [];
    for (let i = 0; i < view.len; i++) escaped.push("%" + bridge.readByte(address + i).toString(16).padStart(2, "0"));
    return decodeURIComponent(escaped.join("")); // QuickJS has no TextDecoder
}

/** The UTF-8 bytes of `text` in a block of the bridge, which the plug-in
 * frees later with the same size. */
function keepString(bridge: Bridge, text: string): { view: StringView; size: number } {
    const bytes = unescape(encodeURIComponent(text)); // one character per UTF-8 byte
    const size = bytes.length > 0 ? bytes.length : 1;
    const [lo, hi] = bridge.alloc(size);
    for (let i = 0; i < bytes.length; i++) bridge.writeByte(lo + hi * 4294967296 + i, bytes.charCodeAt(i));
    return { view: { ptr_lo: lo, ptr_hi: hi, len: bytes.length }, size };
}

setNotesFactory((bridge: Bridge, hostLo: number, hostHi: number) => {
    const clock = HostClockContract.fromHost(bridge, { lo: hostLo, hi: hostHi });
    let count = 0;
    // The title of the last note returned: a string inside a returned record
    // is memory of the plug-in's, kept until the next call of add, then freed.
    let kept: { view: StringView; size: number } | null = null;
    return {
        fn0: (title: StringView): Note => {
            const text = readString(bridge, title);
            if (text === "") throw new Error("a note needs a title"); // the host's call fails
            let stamp: string;
            try {
                const now = clock!.now(); // a u64 arrives as { lo, hi }
                stamp = ` @${now.lo + now.hi * 4294967296}`;
            } catch (e) {
                // A failed host call throws here; this plug-in fails the add.
                throw new Error(`no time for "${text}": ${(e as Error).message}`);
            }
            if (kept !== null) bridge.free(kept.view.ptr_lo, kept.view.ptr_hi, kept.size, 1);
            kept = keepString(bridge, text + stamp);
            count++;
            return { id: count, title: kept.view };
        },
        fn1: (): number => count,
    };
});
