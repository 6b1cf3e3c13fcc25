#!/usr/bin/env python3
"""Writes a synthetic api.toml and bundle.toml for the generation benchmark.

    gen_inputs.py OUT_DIR --contracts N [--functions M] [--types K]

N plug-in contracts of M functions each, K record types and K enums, N/10
host contracts (at least one) of M/2 functions, and a bundle.toml whose
plug-ins implement every plug-in contract and which depends on a tenth of
them and on two other bundles. Parameters and results cycle through
scalars, string views, buffers, pointers, records and enums, so that every
path of a generator is taken in proportion to the input size.
"""
import argparse
import pathlib

SCALARS = ["u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "bool"]
SPECIALS = ["StringView", "Buffer", "Ptr"]
# Records hold the previous record, in chains of this length, so that nesting
# stays as deep as in a real interface whatever the input size.
NESTING = 8


def param_type(i, types, enums):
    kinds = SCALARS + SPECIALS + [None, None]
    kind = kinds[i % len(kinds)]
    if kind is not None:
        return kind
    return types[i % len(types)] if (i // len(kinds)) % 2 == 0 else enums[i % len(enums)]


def return_type(i, types, enums):
    choice = i % 6
    if choice == 0:
        return None
    if choice == 1:
        return "StringView"
    if choice == 2:
        return types[i % len(types)]
    if choice == 3:
        return enums[i % len(enums)]
    if choice == 4:
        return "Buffer"
    return SCALARS[i % len(SCALARS)]


def functions(lines, table, count, seed, types, enums):
    for f in range(count):
        n = seed + f
        lines.append(f"[[{table}.functions]]")
        lines.append(f'name = "call_{f:03d}"')
        params = ", ".join(
            f'{{ name = "arg_{p}", type = "{param_type(n + p, types, enums)}" }}' for p in range(n % 5)
        )
        lines.append(f"params = [{params}]")
        ret = return_type(n, types, enums)
        if ret is not None:
            lines.append(f'return = "{ret}"')
        lines.append("")


def api_text(contracts, funcs, ntypes):
    types = [f"Rec{i:04d}" for i in range(ntypes)]
    enums = [f"Mode{i:04d}" for i in range(ntypes)]
    lines = ["# Synthetic interface for the generation benchmark.", ""]
    for i, name in enumerate(types):
        lines.append("[[types]]")
        lines.append(f'name = "{name}"')
        fields = []
        for f in range(4):
            t = SCALARS[(i + f) % len(SCALARS)]
            if f == 3 and i % NESTING > 0:
                t = types[i - 1]  # records nest, NESTING levels deep at most
            if f == 2:
                t = enums[i]
            fields.append(f'{{ name = "field_{f}", type = "{t}" }}')
        lines.append(f"fields = [{', '.join(fields)}]")
        lines.append("")
    for i, name in enumerate(enums):
        bitflag = i % 3 == 0
        lines.append("[[enum]]")
        lines.append(f'name = "{name}"')
        lines.append(f'repr = "{["u8", "u16", "u32", "u64"][i % 4]}"')
        if bitflag:
            lines.append("bitflag = true")
            variants = [("First", "0x1"), ("Second", "0x2"), ("Third", "0x4"), ("Both", "First | Second")]
        else:
            variants = [("Idle", "0"), ("Running", "1"), ("Stopped", "2"), ("Failed", "10")]
        lines.append("variants = [" + ", ".join(f'{{ name = "{n}", value = "{v}" }}' for n, v in variants) + "]")
        lines.append("")
    for c in range(contracts):
        lines.append("[[plugin_contract]]")
        lines.append(f'name = "bench.plugin_{c:04d}"')
        lines.append(f'version = "{1 + c % 3}.{c % 7}.0"')
        lines.append("")
        functions(lines, "plugin_contract", funcs, c * funcs, types, enums)
    for h in range(max(1, contracts // 10)):
        lines.append("[[host_contract]]")
        lines.append(f'name = "host.service_{h:04d}"')
        lines.append('version = "1.0.0"')
        lines.append(f"singleton = {'true' if h % 2 == 0 else 'false'}")
        lines.append("")
        functions(lines, "host_contract", max(1, funcs // 2), h * funcs + 7, types, enums)
    return "\n".join(lines) + "\n"


def bundle_text(contracts):
    lines = [
        "# Synthetic bundle for the generation benchmark.",
        "[bundle]",
        'name = "bench-bundle"',
        'version = "1.0.0"',
        'api = "api.toml"',
        'loader = "rust"',
        "",
        "[bundle.file.linux]",
        'x86_64 = "target/release/libbench_bundle.so"',
        'aarch64 = "target/release/libbench_bundle.so"',
        "",
        "[bundle.file.windows]",
        'x86_64 = "target/release/bench_bundle.dll"',
        "",
    ]
    per_plugin = 10
    for p in range(0, contracts, per_plugin):
        implemented = [f'"bench.plugin_{c:04d}@{1 + c % 3}"' for c in range(p, min(p + per_plugin, contracts))]
        lines.append("[[plugin]]")
        lines.append(f'name = "plugin_{p // per_plugin:04d}"')
        lines.append(f"implements = [{', '.join(implemented)}]")
        lines.append("")
    for c in range(0, contracts, 10):
        lines.append("[[dependency]]")
        lines.append('kind = "contract"')
        lines.append(f'contract = "bench.plugin_{c:04d}"')
        lines.append(f'min_version = "{1 + c % 3}.0"')
        lines.append("")
    for b in range(2):
        lines.append("[[dependency]]")
        lines.append('kind = "bundle"')
        lines.append(f'bundle = "other-bundle-{b}"')
        lines.append(f'contract = "other.service_{b}"')
        lines.append('min_version = "1.0"')
        lines.append("")
    return "\n".join(lines) + "\n"


PROTO_SCALARS = {"u8": "uint32", "u16": "uint32", "u32": "uint32", "u64": "uint64", "i8": "int32",
                 "i16": "int32", "i32": "int32", "i64": "int64", "f32": "float", "f64": "double",
                 "bool": "bool", "StringView": "string", "Buffer": "bytes", "Ptr": "uint64"}
FBS_SCALARS = {"u8": "ubyte", "u16": "ushort", "u32": "uint", "u64": "ulong", "i8": "byte", "i16": "short",
               "i32": "int", "i64": "long", "f32": "float", "f64": "double", "bool": "bool",
               "StringView": "string", "Buffer": "[ubyte]", "Ptr": "ulong"}


def peer_schema(contracts, funcs, ntypes, proto):
    """The same interface for protoc (proto3) or flatc: records as messages or
    tables, enums, and per contract a service whose methods take a request
    message of the parameters and return a reply message of the result."""
    types = [f"Rec{i:04d}" for i in range(ntypes)]
    enums = [f"Mode{i:04d}" for i in range(ntypes)]
    scalars = PROTO_SCALARS if proto else FBS_SCALARS
    lines = ['syntax = "proto3";', "package bench;", ""] if proto else ["namespace bench;", ""]
    for i, name in enumerate(enums):
        if proto:
            lines += [f"enum {name} {{", f"  {name}_IDLE = 0;", f"  {name}_RUNNING = 1;", f"  {name}_STOPPED = 2;",
                      f"  {name}_FAILED = 10;", "}", ""]
        else:
            lines += [f"enum {name} : ubyte {{ Idle = 0, Running = 1, Stopped = 2, Failed = 10 }}", ""]
    def field(t, n, i):
        t = scalars.get(t, t)
        return f"  {t} {n} = {i};" if proto else f"  {n}: {t};"
    for i, name in enumerate(types):
        fields = []
        for f in range(4):
            t = SCALARS[(i + f) % len(SCALARS)]
            if f == 3 and i % NESTING > 0:
                t = types[i - 1]
            if f == 2:
                t = enums[i]
            fields.append(field(t, f"field_{f}", f + 1))
        lines += [f"{'message' if proto else 'table'} {name} {{", *fields, "}", ""]
    def service(name, count, seed):
        methods = []
        for f in range(count):
            n = seed + f
            req, rep = f"{name}Call{f:03d}Request", f"{name}Call{f:03d}Reply"
            params = [field(param_type(n + p, types, enums), f"arg_{p}", p + 1) for p in range(n % 5)]
            ret = return_type(n, types, enums)
            lines.extend([f"{'message' if proto else 'table'} {req} {{", *params, "}", ""])
            lines.extend([f"{'message' if proto else 'table'} {rep} {{",
                          *([field(ret, "value", 1)] if ret else []), "}", ""])
            methods.append(f"  rpc call_{f:03d}({req}) returns ({rep});" if proto
                           else f"  call_{f:03d}({req}):{rep};")
        lines.extend([f"{'service' if proto else 'rpc_service'} {name} {{", *methods, "}", ""])
    for c in range(contracts):
        service(f"Plugin{c:04d}", funcs, c * funcs)
    for h in range(max(1, contracts // 10)):
        service(f"HostService{h:04d}", max(1, funcs // 2), h * funcs + 7)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--contracts", type=int, required=True)
    parser.add_argument("--functions", type=int, default=20)
    parser.add_argument("--types", type=int, default=None, help="record types and enums (default: contracts)")
    parser.add_argument("--peers", action="store_true", help="also write bench.proto and bench.fbs")
    args = parser.parse_args()
    ntypes = max(1, args.types if args.types is not None else args.contracts)
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "api.toml").write_text(api_text(args.contracts, args.functions, ntypes))
    (args.out / "bundle.toml").write_text(bundle_text(args.contracts))
    if args.peers:
        (args.out / "bench.proto").write_text(peer_schema(args.contracts, args.functions, ntypes, True))
        (args.out / "bench.fbs").write_text(peer_schema(args.contracts, args.functions, ntypes, False))


if __name__ == "__main__":
    main()
