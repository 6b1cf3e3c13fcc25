// Writes, for the QuickJS plug-in of the smoke round trip (smoke_plugin.ts),
// the method of each generated host-contract and peer caller class that calls
// each function of its contract, read from the generated TypeScript itself:
// a function's method is named after it only until the name meets a member
// of the class, so the plug-in looks a method up by the function index the
// method hands the bridge (argument 3 of callHostContract and dispatchPeer),
// never by the function's name.
//
//   node smoke_methods.mjs GUEST_DIR > smoke_methods.ts
//
// The output exports METHODS: { hosts: { CLASS: { INDEX: METHOD } }, peers: ... }
// for host_contracts.ts and peer_callers.ts of GUEST_DIR (either may be absent).
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../..");
const ts = require(path.join(root, "node_modules/typescript"));

const [guestDir] = process.argv.slice(2);
if (!guestDir) {
    console.error("usage: smoke_methods.mjs GUEST_DIR");
    process.exit(2);
}

// The function index of every bridge call of BRIDGE_FN in NODE.
function indices(node, bridgeFn) {
    const found = [];
    const visit = (n) => {
        if (ts.isCallExpression(n) && ts.isPropertyAccessExpression(n.expression) && n.expression.name.text === bridgeFn) {
            const arg = n.arguments[3];
            if (arg === undefined || !ts.isNumericLiteral(arg)) {
                throw new Error(`${bridgeFn} called without a literal function index: ${n.getText()}`);
            }
            found.push(Number(arg.text));
        }
        ts.forEachChild(n, visit);
    };
    visit(node);
    return found;
}

function table(file, bridgeFn) {
    const out = {};
    if (!fs.existsSync(file)) return out;
    const sf = ts.createSourceFile(file, fs.readFileSync(file, "utf8"), ts.ScriptTarget.ES2020, true);
    for (const stmt of sf.statements) {
        if (!ts.isClassDeclaration(stmt) || !stmt.name) continue;
        if (!(ts.getCombinedModifierFlags(stmt) & ts.ModifierFlags.Export)) continue;
        const methods = {};
        for (const m of stmt.members) {
            if (!ts.isMethodDeclaration(m) || !m.body || !ts.isIdentifier(m.name)) continue;
            const flags = ts.getCombinedModifierFlags(m);
            if (flags & (ts.ModifierFlags.Private | ts.ModifierFlags.Protected | ts.ModifierFlags.Static)) continue;
            const ks = [...new Set(indices(m.body, bridgeFn))];
            if (ks.length === 0) continue;
            if (ks.length > 1) throw new Error(`${stmt.name.text}.${m.name.text} calls functions ${ks.join(", ")}`);
            if (Object.hasOwn(methods, ks[0])) {
                throw new Error(`${stmt.name.text}: ${methods[ks[0]]} and ${m.name.text} both call function ${ks[0]}`);
            }
            methods[ks[0]] = m.name.text;
        }
        Object.defineProperty(out, stmt.name.text, { value: methods, enumerable: true, writable: true, configurable: true });
    }
    return out;
}

try {
    const methods = {
        hosts: table(path.join(guestDir, "host_contracts.ts"), "callHostContract"),
        peers: table(path.join(guestDir, "peer_callers.ts"), "dispatchPeer"),
    };
    // Parsed, not written as an object literal, so that no name is taken for
    // the literal's `__proto__`.
    process.stdout.write("// Written by tests/abi/quickjs/smoke_methods.mjs.\n" +
        `export const METHODS = JSON.parse(${JSON.stringify(JSON.stringify(methods))});\n`);
} catch (e) {
    console.error(`smoke_methods.mjs: ${e.message}`);
    process.exit(1);
}
