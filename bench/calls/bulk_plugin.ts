// The bulk-data benchmark's TypeScript plug-in, for the QuickJS loader: it
// reads each argument's bytes through the bridge, one readByte a byte as the
// guide's plug-ins do, decodes text as UTF-8 (QuickJS has no TextDecoder) and
// returns a plain string or Uint8Array, which the generated glue writes into
// the caller's arena a byte at a time.
//
//   rolldown bulk_plugin.ts --format iife --name quillmar_bundle --platform neutral --file bulk.js
export * from "./guest/index";
import { setBulkFactory } from "./guest/index";

/** What this plug-in uses of the loader's bridge (the generated code takes it untyped). */
interface Bridge {
    readByte(address: number): number;
}

/** A string or byte argument as it arrives: the halves of its address, and its length. */
interface View {
    ptr_lo: number;
    ptr_hi: number;
    len: number;
}

function readBytes(bridge: Bridge, view: View): Uint8Array {
    const address = view.ptr_lo + view.ptr_hi * 4294967296;
    const bytes = new Uint8Array(view.len);
    for (let i = 0; i < view.len; i++) bytes[i] = bridge.readByte(address + i);
    return bytes;
}

// UTF-8 to UTF-16 code units, a chunk of them turned into a string at a time.
function decodeUtf8(bytes: Uint8Array): string {
    const parts: string[] = [];
    let units: number[] = [];
    let i = 0;
    while (i < bytes.length) {
        const b = bytes[i]!;
        let cp = 0xfffd;
        let need = 0;
        if (b < 0x80) cp = b;
        else if (b >= 0xc2 && b < 0xe0) { cp = b & 0x1f; need = 1; }
        else if (b >= 0xe0 && b < 0xf0) { cp = b & 0x0f; need = 2; }
        else if (b >= 0xf0 && b < 0xf5) { cp = b & 0x07; need = 3; }
        i++;
        for (let k = 0; k < need; k++, i++) {
            const c = bytes[i];
            if (c === undefined || (c & 0xc0) !== 0x80) { cp = 0xfffd; break; }
            cp = (cp << 6) | (c & 0x3f);
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff));
        } else {
            units.push(cp);
        }
        if (units.length >= 8192) {
            parts.push(String.fromCharCode(...units));
            units = [];
        }
    }
    parts.push(String.fromCharCode(...units));
    return parts.join("");
}

setBulkFactory((bridge: Bridge) => ({
    fn0: (text: View): string => decodeUtf8(readBytes(bridge, text)),
    fn1: (data: View): Uint8Array => readBytes(bridge, data),
}));
