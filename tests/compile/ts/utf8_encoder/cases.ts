// Each text through the guest's fallback encoder and through TextEncoder;
// every difference is printed and fails the run.
import { withoutTextEncoder } from "./encoder.ts";

const encode = withoutTextEncoder(undefined);
const cases: string[] = [
    "", "plain", "nul\u0000inside", "\u00E9", "\u20AC", "\uFFFF",
    "\uD83D\uDE00", "\uDBFF\uDFFF", "a\uD800\uDC00b",            // valid pairs: 4 bytes each
    "\uD800A", "\uD800", "a\uD800", "\uDBFFz",                   // high surrogate alone
    "\uDC00", "x\uDFFFy",                                        // low surrogate alone
    "\uDC00\uD800", "\uD800\uD800\uDC00", "\uD83D\uDE00\uDE00",  // reversed, doubled, trailing
];
const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(" ");
let failures = 0;
for (const text of cases) {
    const got = hex(encode(text));
    const want = hex(new TextEncoder().encode(text));
    if (got !== want) {
        console.error(`${JSON.stringify(text)}: encoder gave [${got}], TextEncoder [${want}]`);
        failures++;
    }
}
if (failures > 0) Deno.exit(1);
console.log(`utf8 encoder: ${cases.length} texts as TextEncoder encodes them`);
