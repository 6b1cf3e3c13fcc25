// Loads a guest bundle.js into QuickJS as the runtime's loader does and runs
// its quillmar_init: the documented build must give a file the loader takes.
//   deno run --allow-read --allow-ffi load_bundle.ts BUNDLE_JS EXPECTED_REGISTRATIONS
import { TestRuntime } from "testbed";

const rt = new TestRuntime();
const bundle = rt.load(Deno.args[0], Deno.readTextFileSync(Deno.args[0]));
const want = Number(Deno.args[1]);
if (bundle.registrations.length !== want) {
    console.error(`${Deno.args[0]}: ${bundle.registrations.length} registrations, want ${want}`);
    Deno.exit(1);
}
console.log(`loaded ${Deno.args[0]}: ${want} registrations`);
