// The notes plug-in of docs/guide/cpp_ts/bundle.toml in TypeScript, for the
// runtime's QuickJS loader. It sits beside the generated guest/ and is
// bundled, re-exporting guest/index, into the bundle's file:
//
//   rolldown plugin.ts --format iife --name quillmar_bundle --platform neutral --file notes.js
export * from "./guest/index";
import { setNotesFactory } from "./guest/index";
import { HostClockContract } from "./guest/host_contracts";

/** What this plug-in uses of the loader's bridge (the generated code takes
 * it untyped). */
interface Bridge {
    readByte(address: number): number;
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

setNotesFactory((bridge: Bridge, hostLo: number, hostHi: number) => {
    const clock = HostClockContract.fromHost(bridge, { lo: hostLo, hi: hostHi });
    let count = 0;
    return {
        fn0: (title: StringView) => {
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
            count++;
            // The title goes back as a plain string: the generated code copies
            // it into the host's call arena, so nothing is kept or freed here.
            return { id: count, title: text + stamp };
        },
        fn1: (): number => count,
    };
});
