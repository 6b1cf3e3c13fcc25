// Writes the two halves of the smoke round trip of any interface, read from
// the generated TypeScript itself with the TypeScript compiler's checker:
//
//   GEN/smoke_entry.ts  the plug-in author's side: every plug-in factory set
//                       to an implementation that returns a default value of
//                       each declared result type, and quillmar_smoke(), which
//                       calls every host contract function through the
//                       generated host-contract callers and every peer
//                       function through the generated peer callers;
//   OUT/smoke_host.ts   the Deno host: every host contract implemented with
//                       default results and registered, then every function
//                       of every plug-in contract called through the
//                       generated host callers (before and after a reload),
//                       and the guest's quillmar_smoke run (tests/compile/ts/
//                       sdk/smoke.ts does the running and the bookkeeping).
//
// Default values follow the declared types: 0, 0n, false, '', an empty
// Uint8Array, the first member of a literal union (an enum), and records
// field by field, so each value is one the generated marshalling accepts.
//
//   node make_driver.mjs GEN OUT STUB...
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../..");
const ts = require(path.join(root, "node_modules/typescript"));

const [gen, out, ...stubs] = process.argv.slice(2);
const hostDir = path.join(gen, "host");
const guestDir = path.join(gen, "guest");
const tsFiles = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith(".ts")).sort().map((f) => path.join(dir, f)) : []);
const program = ts.createProgram([...stubs, ...tsFiles(hostDir), ...tsFiles(guestDir)], {
    strict: true,
    target: ts.ScriptTarget.ES2020,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    allowImportingTsExtensions: true,
    noEmit: true,
    lib: ["lib.es2020.d.ts"],
    types: [],
});
const checker = program.getTypeChecker();

const key = (name) => `[${JSON.stringify(name)}]`;
// The global Uint8Array, not a record of the schema that bears its name.
const isBytes = (type) => type.symbol?.name === "Uint8Array" &&
    (type.symbol.declarations ?? []).some((d) => program.isSourceFileDefaultLibrary(d.getSourceFile()));
const F = ts.TypeFlags;
const names = (type) => checker.getPropertiesOfType(type).map((p) => p.name).join(",");

// The value of each kind: 1, 4294967297 (both halves of a 64-bit value set),
// true, "ab", the bytes 1 and 2, the first member of a literal union (an
// enum), records field by field. On the guest side (`bridge` given) a string
// or buffer view points to those bytes in memory of the host allocator.
function defaultOf(type, guest, depth = 0) {
    if (depth > 32) throw new Error(`type nests too deep: ${checker.typeToString(type)}`);
    const f = type.flags;
    if (f & F.Never) return "(0 as never)";
    if (f & (F.Void | F.Undefined)) return "undefined";
    if (f & F.Any) return "(1 as any)";
    if (f & F.BooleanLiteral) return checker.typeToString(type);
    // The Deno host's types name its enums, a union of their values: it
    // sends 1 and 4294967297n all the same, the values the guest expects.
    const members = type.isUnion() ? type.types : [type];
    if (!guest && members.every((t) => t.flags & F.NumberLiteral)) return "(1 as unknown as never)";
    if (!guest && members.every((t) => t.flags & F.BigIntLiteral)) return "(4294967297n as unknown as never)";
    if (f & F.Boolean) return "true";
    if (f & F.NumberLiteral) return type.value < 0 ? `(${type.value})` : String(type.value);
    if (f & F.Number) return "1";
    if (f & F.BigIntLiteral) return `${type.value.negative ? "-" : ""}${type.value.base10Value}n`;
    if (f & F.BigInt) return "4294967297n";
    if (f & F.StringLiteral) return JSON.stringify(type.value);
    if (f & F.String) return '"ab"';
    if (type.isUnion()) return defaultOf(type.types[0], guest, depth + 1);
    if (f & F.Object) {
        if (isBytes(type)) return "new Uint8Array([1, 2])";
        if (guest && names(type) === "ptr_lo,ptr_hi,len") return "view(bridge, [97, 98], false)";
        if (guest && names(type) === "ptr_lo,ptr_hi,len,cap") return "view(bridge, [1, 2], true)";
        const props = checker.getPropertiesOfType(type).map((p) => `${key(p.name)}: ${defaultOf(checker.getTypeOfSymbol(p), guest, depth + 1)}`);
        return `{ ${props.join(", ")} }`;
    }
    throw new Error(`no value for type ${checker.typeToString(type)}`);
}

// What the guest receives, in normal form (smoke_guest.ts), when the host
// returns its value of the same position: enums and booleans arrive as 1,
// 64-bit values as the decimal text of 4294967297.
function expectedOf(type, depth = 0) {
    if (depth > 32) throw new Error(`type nests too deep: ${checker.typeToString(type)}`);
    const f = type.flags;
    if (f & (F.Void | F.Undefined)) return null;
    if (f & (F.Boolean | F.BooleanLiteral | F.Number | F.NumberLiteral | F.Never)) return 1;
    if (f & F.String) return [97, 98];
    // A bigint (a u64 enum too wide for a number) is sent as 4294967297n.
    if (f & (F.BigInt | F.BigIntLiteral)) return "4294967297";
    if (type.isUnion()) return expectedOf(type.types[0], depth + 1);
    if (f & F.Object) {
        if (isBytes(type)) return [1, 2];
        const n = names(type);
        if (n === "lo,hi") return "4294967297";
        if (n === "ptr_lo,ptr_hi,len") return [97, 98];
        if (n === "ptr_lo,ptr_hi,len,cap") return [1, 2];
        return ["record", checker.getPropertiesOfType(type).map((p) => [p.name, expectedOf(checker.getTypeOfSymbol(p), depth + 1)])];
    }
    throw new Error(`no expected value for type ${checker.typeToString(type)}`);
}

function signatureOf(symbol) {
    const sigs = checker.getSignaturesOfType(checker.getTypeOfSymbol(symbol), ts.SignatureKind.Call);
    return sigs.length === 1 ? sigs[0] : null;
}

const argsOf = (sig, guest) => sig.getParameters().map((p) => defaultOf(checker.getTypeOfSymbol(p), guest)).join(", ");

function exportsOf(file) {
    const sf = program.getSourceFile(file);
    if (!sf) return [];
    const mod = checker.getSymbolAtLocation(sf);
    return mod ? checker.getExportsOfModule(mod) : [];
}

/** The exported functions of FILE that take COUNT parameters, the last a function: each with that function's signature. */
function factoryTakers(file, count) {
    const found = [];
    for (const sym of exportsOf(file)) {
        if (!(sym.flags & ts.SymbolFlags.Function)) continue;
        const sig = signatureOf(sym);
        const params = sig ? sig.getParameters() : [];
        if (params.length !== count) continue;
        const factory = signatureOf(params[count - 1]);
        if (factory) found.push({ sym, factory });
    }
    return found;
}

/** The exported classes of FILE with a static method STATIC, and their instance methods but SKIP. */
function callerClasses(file, staticName, skip, guest) {
    const found = [];
    for (const sym of exportsOf(file)) {
        if (!(sym.flags & ts.SymbolFlags.Class)) continue;
        const statics = checker.getTypeOfSymbol(sym);
        if (!statics.getProperty(staticName)) continue;
        const methods = [];
        for (const p of checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(sym))) {
            const decl = p.valueDeclaration;
            if (!decl || !ts.isMethodDeclaration(decl) || skip.includes(p.name)) continue;
            if (ts.getCombinedModifierFlags(decl) & (ts.ModifierFlags.Private | ts.ModifierFlags.Protected)) continue;
            if (ts.isPrivateIdentifier(decl.name)) continue;
            const sig = signatureOf(p);
            if (!sig) throw new Error(`${sym.name}.${p.name}: not one call signature`);
            methods.push({ name: p.name, args: argsOf(sig, guest), expected: guest ? expectedOf(checker.getReturnTypeOfSignature(sig)) : null });
        }
        found.push({ name: sym.name, methods });
    }
    return found;
}

/** An object literal implementing every method of TYPE with a value of its result type, each call answered by ANSWER. */
function implementation(type, answer, guest) {
    const members = [];
    for (const p of checker.getPropertiesOfType(type)) {
        const sig = signatureOf(p);
        if (!sig) throw new Error(`${checker.typeToString(type)}.${p.name}: not one call signature`);
        const result = defaultOf(checker.getReturnTypeOfSignature(sig), guest);
        members.push(`        ${key(p.name)}: (...a: any[]) => ${answer(p.name)}, a, ${result}),`);
    }
    return `({\n${members.join("\n")}\n    })`;
}

// A call with its arguments kept, so both sides can compare what was sent.
const invoke = (target, m) => `() => { const a = [${m.args}] as const; return [a, ${target}${key(m.name)}(...a)]; }`;

// ---- guest side
const guest = [
    "// Written by tests/compile/ts/smoke/make_driver.mjs for this interface.",
    'export * from "./guest/index";',
    'import { answer, norm, takeLog, view } from "./smoke_guest";',
];
const guestHostContracts = callerClasses(path.join(guestDir, "host_contracts.ts"), "fromHost", ["isValid"], true);
const guestPeers = callerClasses(path.join(guestDir, "peer_callers.ts"), "resolve", ["isValid"], true);
let setters = 0;
const guestBody = [];
for (const { sym, factory } of factoryTakers(path.join(guestDir, "contracts.ts"), 1)) {
    if (factory.getParameters().length !== 3) continue;
    setters++;
    const impl = implementation(checker.getReturnTypeOfSignature(factory), (m) => `answer(bridge, ${JSON.stringify(m)}`, true);
    guestBody.push(`contracts.${sym.name}((bridge: any) => ${impl});`);
}
if (setters > 0) guest.push('import * as contracts from "./guest/contracts";');
if (guestHostContracts.length > 0) guest.push('import * as hostContracts from "./guest/host_contracts";');
if (guestPeers.length > 0) guest.push('import * as peers from "./guest/peer_callers";');
guest.push(...guestBody, "");
guest.push(
    "export function quillmar_take_log(): string {",
    "    return takeLog();",
    "}",
    "",
    "/**",
    " * Calls every host contract and peer function. Returns the failures, the",
    " * arguments of each host contract call and the arguments and result of each",
    " * peer call (in normal form), for the host to compare with what it and the",
    " * peer saw.",
    " */",
    "export function quillmar_smoke(bridge: any, hostLo: number, hostHi: number): string {",
    "    const failures: string[] = [];",
    "    const hostCalls: unknown[] = [];",
    "    const peerCalls: unknown[] = [];",
    "    let peersFound = 0;",
    "    const call = (what: string, f: () => readonly [unknown, unknown], expected: string | null, into: unknown[]): void => {",
    "        try {",
    "            const [args, result] = f();",
    "            const got = JSON.stringify(norm(result, bridge));",
    "            if (expected !== null && got !== expected) failures.push(`${what}: got ${got}, want ${expected}`);",
    "            into.push(into === peerCalls ? [what, norm(args, bridge), norm(result, bridge)] : [what, norm(args, bridge)]);",
    "        } catch (e) {",
    "            failures.push(`${what}: ${e instanceof Error ? e.message : String(e)}`);",
    "        }",
    "    };",
    "    const host = { lo: hostLo, hi: hostHi };",
    "    void call; void host; void view;",
);
for (const c of guestHostContracts) {
    guest.push("    {", `        const c = hostContracts.${c.name}.fromHost(bridge, host);`,
        `        if (c === null) failures.push(${JSON.stringify(`${c.name}.fromHost found nothing`)});`, "        else {");
    for (const m of c.methods) {
        guest.push(`            call(${JSON.stringify(`${c.name}.${m.name}`)}, ${invoke("c", m)}, ${JSON.stringify(JSON.stringify(m.expected))}, hostCalls);`);
    }
    guest.push("        }", "    }");
}
for (const c of guestPeers) {
    // A peer that no loaded bundle implements resolves to nothing.
    guest.push("    {", `        const p = peers.${c.name}.resolve(bridge, host);`, "        if (p !== null) {", "            peersFound++;");
    for (const m of c.methods) guest.push(`            call(${JSON.stringify(`peer ${c.name}.${m.name}`)}, ${invoke("p", m)}, null, peerCalls);`);
    guest.push("        }", "    }");
}
guest.push("    return JSON.stringify([failures, hostCalls, peerCalls, peersFound]);", "}", "");
fs.copyFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), "smoke_guest.ts"), path.join(gen, "smoke_guest.ts"));
fs.writeFileSync(path.join(gen, "smoke_entry.ts"), guest.join("\n"));

// ---- host side
const host = [
    "// Written by tests/compile/ts/smoke/make_driver.mjs for this interface.",
    'import { Smoke } from "smoke";',
];
const callers = callerClasses(path.join(hostDir, "callers.ts"), "create", ["isValid", "destroy"], false);
if (callers.length > 0) host.push('import * as callers from "./gen/host/callers.ts";');
const hostFns = [];
const hostBody = [];
for (const { sym, factory } of factoryTakers(path.join(hostDir, "interface_factories.ts"), 2)) {
    const iface = checker.getReturnTypeOfSignature(factory);
    const label = (m) => `${sym.name}.${m}`;
    for (const p of checker.getPropertiesOfType(iface)) hostFns.push(label(p.name));
    hostBody.push(`s.register(factories.${sym.name}(s.rt, () => ${implementation(iface, (m) => `s.answer(${JSON.stringify(label(m))}`, false)}));`);
}
if (hostBody.length > 0) host.push('import * as factories from "./gen/host/interface_factories.ts";');
host.push("", "const s = new Smoke();", ...hostBody, "s.load();");
for (const [i, c] of callers.entries()) host.push(`const c${i} = callers.${c.name}.create(s.rt);`);
host.push("function pass(how: string): void {");
for (const [i, c] of callers.entries()) {
    host.push(`    if (c${i} !== null) {`);
    for (const m of c.methods) host.push(`        s.call(how, ${JSON.stringify(`${c.name}.${m.name}`)}, ${invoke(`c${i}`, m)});`);
    host.push("    }");
}
host.push("}", 'pass("first load");', "s.guest();", "s.reload();", 'pass("after a reload");');
for (const [i] of callers.entries()) host.push(`c${i}?.destroy();`);
host.push(`s.finish(${callers.length}, [${callers.map((_, i) => `c${i}`).join(", ")}].filter((c) => c !== null).length, ${JSON.stringify(hostFns)});`, "");
fs.writeFileSync(path.join(out, "smoke_host.ts"), host.join("\n"));
console.log(`smoke driver: ${callers.length} plug-in callers, ${hostFns.length} host functions, ${guestHostContracts.length} guest host-contract callers, ${guestPeers.length} peer callers, ${setters} factories`);
