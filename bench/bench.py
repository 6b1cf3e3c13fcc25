#!/usr/bin/env python3
"""Benchmarks of generation and of signing; bench/run.sh builds and calls it.

Reports figures only: nothing here fails on speed. Every measurement runs the
command as a child process and takes its wall time and its own peak resident
set (through GNU time; without it the peak shows as 0). Work files live in one temporary directory that is removed at
the end, also after an interruption.
"""
import argparse
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
LANGUAGES = ["rust", "cpp", "csharp", "python", "lua", "js-quickjs"]
MIB = 1024 * 1024
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None  # Debian package "time"


class TooSlow(Exception):
    """A run that went past --time-limit; it was stopped."""


TIME_LIMIT = None  # seconds per run, set from the command line


def run(cmd, path_env=None, check=True):
    """Wall seconds and peak RSS (KiB) of one run of `cmd`."""
    env = dict(os.environ)
    if path_env is not None:
        env["PATH"] = path_env
    # A child's peak resident set includes what it had before exec, so it
    # is taken from GNU time's own small process, not from this one's fork.
    with tempfile.NamedTemporaryFile("r") as peak_file:
        launcher = [GNU_TIME, "-f", "%M", "-o", peak_file.name] if GNU_TIME else []
        start = time.perf_counter()
        # Its own process group, so that a run past the limit is stopped
        # together with the launcher.
        proc = subprocess.Popen(launcher + [str(c) for c in cmd], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
        try:
            _, err_bytes = proc.communicate(timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise TooSlow() from None
        wall = time.perf_counter() - start
        lines = peak_file.read().split()
        peak = int(lines[-1]) if GNU_TIME and lines and lines[-1].isdigit() else 0
    err = err_bytes.decode(errors="replace")
    code = proc.returncode
    if check and code != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd))} failed ({code}): {err.strip()}")
    return wall, peak, code, err


def measure(cmd, repeat, before=None, path_env=None):
    """Median wall time and largest peak RSS over `repeat` runs."""
    walls, peaks = [], []
    for _ in range(repeat):
        if before:
            before()
        wall, peak, _, _ = run(cmd, path_env)
        walls.append(wall)
        peaks.append(peak)
    return statistics.median(walls), max(peaks)


def find_rustfmt():
    found = shutil.which("rustfmt")
    if found:
        return pathlib.Path(found).parent
    cargo_home = pathlib.Path(os.environ.get("CARGO_HOME", pathlib.Path.home() / ".cargo"))
    if (cargo_home / "bin" / "rustfmt").exists():
        return cargo_home / "bin"
    return None


def bench_generation(args, tool, work):
    empty = work / "empty-path"
    empty.mkdir()
    inputs = {}
    for n in args.sizes:
        d = work / f"inputs-{n}"
        subprocess.run([sys.executable, HERE / "gen_inputs.py", d, "--contracts", str(n),
                        "--functions", str(args.functions)], check=True)
        inputs[n] = d

    print(f"== generation: {args.functions} functions per contract, as many record types and enums as "
          f"contracts; rustfmt hidden from PATH; median of {args.repeat} ==")
    print(f"{'lang':<11}{'side':<7}{'contracts':>10}{'input KiB':>11}{'wall s':>9}{'peak MiB':>10}"
          f"{'ms/contract':>13}{'growth':>22}")
    out = work / "out"
    clear = lambda: shutil.rmtree(out, ignore_errors=True)  # noqa: E731
    results = {}
    for lang in args.langs:
        try:
            _, _, code, err = run([tool, "generate", "--api", inputs[args.sizes[0]] / "api.toml",
                                   "--lang", lang, "--out", out], str(empty), check=False)
        except TooSlow:
            code, err = 1, f"stopped after {TIME_LIMIT} s"
        clear()
        if code != 0:
            reason = "not built yet" if "not built yet" in err else err.strip().splitlines()[-1:]
            print(f"{lang:<11}skipped: {reason}")
            continue
        for side, flag, name in (("host", "--api", "api.toml"), ("guest", "--bundle", "bundle.toml")):
            previous = None
            for n in args.sizes:
                src = inputs[n] / name
                try:
                    wall, peak = measure([tool, "generate", flag, src, "--lang", lang, "--out", out],
                                         args.repeat, before=clear, path_env=str(empty))
                except TooSlow:
                    print(f"{lang:<11}{side:<7}{n:>10}{src.stat().st_size / 1024:>11.0f}"
                          f"  stopped after {TIME_LIMIT} s; larger sizes skipped", flush=True)
                    break
                results[(lang, side, n)] = (wall, peak)
                growth = ""
                if previous is not None:
                    pn, pw = previous
                    growth = f"x{wall / pw:.1f} time for x{n / pn:.0f}"
                previous = (n, wall)
                print(f"{lang:<11}{side:<7}{n:>10}{src.stat().st_size / 1024:>11.0f}{wall:>9.3f}"
                      f"{peak / 1024:>10.1f}{1000 * wall / n:>13.2f}{growth:>22}", flush=True)
    clear()

    rustfmt_dir = find_rustfmt()
    if "rust" in args.langs and rustfmt_dir is not None and ("rust", "host", args.sizes[-1]) in results:
        path = f"{rustfmt_dir}:{os.environ.get('PATH', '')}"
        print(f"== rustfmt: the same runs once with {rustfmt_dir}/rustfmt on PATH ==")
        for side, flag, name in (("host", "--api", "api.toml"), ("guest", "--bundle", "bundle.toml")):
            for n in args.sizes:
                clear()
                try:
                    wall, peak, _, _ = run([tool, "generate", flag, inputs[n] / name, "--lang", "rust",
                                            "--out", out], path)
                except TooSlow:
                    print(f"rust {side:<6}{n:>6} contracts: stopped after {TIME_LIMIT} s with rustfmt", flush=True)
                    break
                base = results[("rust", side, n)][0]
                print(f"rust {side:<6}{n:>6} contracts: {wall:.3f} s with rustfmt, {wall - base:.3f} s of it "
                      f"formatting (peak {peak / 1024:.1f} MiB, the formatter's included)", flush=True)
        clear()
    elif "rust" in args.langs and rustfmt_dir is None:
        print("rustfmt not found: formatting not measured")


def tree_rss_kib(sid):
    """Resident set of every process in session `sid`, in KiB."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid:
            total += int(fields[21]) * (os.sysconf("SC_PAGE_SIZE") // 1024)
    return total


def run_tree(cmd, path_env=None, time_limit=None):
    """Wall seconds and peak resident set (KiB) of the whole process tree of
    one run (the command and every child it starts, such as rustfmt, summed
    at each moment), sampled every 20 ms."""
    env = dict(os.environ)
    if path_env is not None:
        env["PATH"] = path_env
    start = time.perf_counter()
    proc = subprocess.Popen([str(c) for c in cmd], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    peak = 0
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            # A run shorter than one sample still has its own peak.
            peak = max(peak, usage.ru_maxrss)
            cpu = usage.ru_utime + usage.ru_stime  # its children's included
            break
        peak = max(peak, tree_rss_kib(proc.pid))
        if time_limit is not None and time.perf_counter() - start > time_limit:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise TooSlow()
        time.sleep(0.02)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd))} failed ({proc.returncode}): {err.strip()}")
    RUN_CPU[0] = cpu
    return wall, peak


RUN_CPU = [0.0]  # CPU seconds of the last run_tree, children included


def paired_tree(new_cmd, old_cmd, repeat, before=None, path_env=None):
    """Runs of this build and the old one taken in turn (so that a change in
    the machine's load meets both alike): per side the median wall seconds,
    the median CPU seconds (user + system, children included) and the peak."""
    runs = {"new": ([], [], []), "old": ([], [], [])}
    for _ in range(repeat):
        for side, cmd in (("new", new_cmd), ("old", old_cmd)):
            if before:
                before()
            wall, peak = run_tree(cmd, path_env)
            walls, cpus, peaks = runs[side]
            walls.append(wall)
            cpus.append(RUN_CPU[0])
            peaks.append(peak)
    return tuple((statistics.median(w), statistics.median(c), max(p)) for w, c, p in runs.values())


def bench_targets(args, tool, old, work):
    """The performance targets as ratios of this build against the old one
    (both measured here, one after the other), beside protoc and flatc on
    the same interface written as .proto and .fbs."""
    out = work / "targets-out"
    clear = lambda: shutil.rmtree(out, ignore_errors=True)  # noqa: E731
    sizes = sorted({10, 100, args.target_contracts})
    inputs = {}
    for n in sizes:
        d = work / f"targets-{n}"
        subprocess.run([sys.executable, HERE / "gen_inputs.py", d, "--contracts", str(n), "--functions",
                        str(args.functions), "--peers"], check=True)
        inputs[n] = d
    big = work / "targets-validate"
    subprocess.run([sys.executable, HERE / "gen_inputs.py", big, "--contracts", str(args.validate_contracts),
                    "--functions", str(args.functions)], check=True)
    big_api = big / "api.toml"
    big_mib = big_api.stat().st_size / MIB
    empty = work / "targets-empty-path"
    empty.mkdir(exist_ok=True)
    protoc, flatc = shutil.which("protoc"), shutil.which("flatc")
    print(f"== targets: this build against {old}; peaks are of the whole process tree; median of "
          f"{args.repeat} unless said, old and new in turn; load average "
          f"{', '.join(f'{x:.1f}' for x in os.getloadavg())} ==")

    def peer(cmd_for, n):
        walls = []
        for _ in range(args.repeat):
            d = work / "peer-out"
            shutil.rmtree(d, ignore_errors=True)
            d.mkdir()
            start = time.perf_counter()
            subprocess.run(cmd_for(d), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           cwd=inputs[n])
            walls.append(time.perf_counter() - start)
        return statistics.median(walls)

    # 1. Rust host side with rustfmt at N=1000 (one run each: the old one takes minutes).
    rustfmt_dir = find_rustfmt()
    n = sizes[-1]
    if rustfmt_dir is None:
        print("rust host + rustfmt: rustfmt not found, not measured")
    else:
        path = f"{rustfmt_dir}:{os.environ.get('PATH', '')}"
        cmd = lambda t: [t, "generate", "--api", inputs[n] / "api.toml", "--lang", "rust", "--out", out]  # noqa: E731
        clear()
        new_wall, new_peak = run_tree(cmd(tool), path, args.rustfmt_time_limit)
        new_cpu = RUN_CPU[0]
        clear()
        try:
            old_wall, old_peak = run_tree(cmd(old), path, args.rustfmt_time_limit)
            ratio = f"{new_wall / old_wall:.2f}x (CPU {new_cpu:.1f} s vs {RUN_CPU[0]:.1f} s = {new_cpu / RUN_CPU[0]:.2f}x)"
        except TooSlow:
            old_wall, old_peak, ratio = float("nan"), 0, f"<{new_wall / args.rustfmt_time_limit:.2f}x"
        clear()
        flatc_rust = f", flatc --rust {peer(lambda d: [flatc, '--rust', '-o', d, 'bench.fbs'], n):.3f} s" \
            if flatc else ""
        print(f"rust host + rustfmt, {n} contracts: {new_wall:.1f} s vs {old_wall:.1f} s = {ratio} "
              f"(target <= 0.35x); peak {new_peak / 1024:.0f} MiB vs {old_peak / 1024:.0f} MiB "
              f"(target < 300 MiB){flatc_rust}", flush=True)

    # 2. validate of a large api.toml.
    cmd = lambda t: [t, "validate", "--api", big_api]  # noqa: E731
    (new_wall, new_cpu, new_peak), (old_wall, old_cpu, old_peak) = paired_tree(cmd(tool), cmd(old), args.repeat)
    print(f"validate, {big_mib:.1f} MiB api.toml: {new_wall:.3f} s vs {old_wall:.3f} s = "
          f"{new_wall / old_wall:.2f}x (CPU {new_cpu:.2f} s vs {old_cpu:.2f} s = {new_cpu / old_cpu:.2f}x; "
          f"target <= 0.6x); peak {new_peak / 1024:.0f} MiB = "
          f"{new_peak / 1024 / big_mib:.1f}x the input (target <= 5x; old {old_peak / 1024 / big_mib:.1f}x)",
          flush=True)

    # 3. C++ generation: ratio at the largest size, and growth with the input.
    per_contract = []
    for n in sizes:
        cmd = lambda t: [t, "generate", "--api", inputs[n] / "api.toml", "--lang", "cpp", "--out", out]  # noqa: E731
        (new_wall, new_cpu, new_peak), (old_wall, old_cpu, _) = paired_tree(
            cmd(tool), cmd(old), args.repeat, before=clear, path_env=str(empty))
        # CPU time, which a loaded machine disturbs less than wall time.
        per_contract.append(1000 * new_cpu / n)
        peers = []
        if protoc:
            peers.append(f"protoc --cpp_out {peer(lambda d: [protoc, f'--cpp_out={d}', 'bench.proto'], n):.3f} s")
        if flatc:
            peers.append(f"flatc --cpp {peer(lambda d: [flatc, '--cpp', '-o', d, 'bench.fbs'], n):.3f} s")
        target = " (target <= 0.7x)" if n == sizes[-1] else ""
        print(f"cpp host, {n} contracts: {new_wall:.3f} s vs {old_wall:.3f} s = {new_wall / old_wall:.2f}x "
              f"(CPU {new_cpu:.3f} s vs {old_cpu:.3f} s = {new_cpu / old_cpu:.2f}x){target}; "
              f"{per_contract[-1]:.2f} CPU ms/contract; peak {new_peak / 1024:.0f} MiB; {'; '.join(peers)}", flush=True)
    growth = ", ".join(f"{per_contract[-1] / per_contract[i]:.2f}x that at {sizes[i]}" for i in range(len(sizes) - 1))
    print(f"cpp host linearity: CPU ms/contract at {sizes[-1]} is {growth} (linear: about 1x or less)")
    clear()


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def make_bundle(root, files, total_bytes, name):
    """A bundle directory that passes the bundle-directory checks: a manifest,
    its entry artifact, and `files` data files sharing `total_bytes`."""
    root.mkdir(parents=True)
    (root / "init.lua").write_text("return {}\n")
    (root / "manifest.toml").write_text(
        f'name = "{name}"\nid = {fnv1a64(name.encode())}\nversion = "1.0.0"\nloader = "lua"\nfile = "init.lua"\n')
    chunk = os.urandom(MIB)
    per_file = total_bytes // files
    for i in range(files):
        d = root / "data" / f"{i // 256:03d}"
        d.mkdir(parents=True, exist_ok=True)
        with open(d / f"{i:05d}.bin", "wb") as f:
            left = per_file
            while left > 0:
                step = min(left, len(chunk))
                f.write(chunk[:step])
                left -= step


def bundle_files(root):
    return sorted(p for p in root.rglob("*") if p.is_file() and p.name != "bundle.sig")


def bench_signing(args, tool, work):
    keys = work / "keys"
    run([tool, "keygen", "-o", keys])
    key = keys / "signing.key"
    cases = [
        ("many files", args.files, args.total_mib * MIB),
        ("one small file", 1, args.small_mib * MIB),
        ("one large file", 1, args.single_mib * MIB),
    ]
    print(f"== signing: median of {args.repeat} runs, files in the page cache ==")
    print(f"{'bundle':<16}{'files':>7}{'MiB':>7}  {'command':<22}{'wall s':>8}{'MiB/s':>9}{'peak MiB':>10}"
          f"{'vs sha256sum':>14}{'vs openssl':>12}")
    for label, files, total in cases:
        root = work / label.replace(" ", "-")
        make_bundle(root, files, total, "bench-bundle")
        paths = bundle_files(root)
        size = sum(p.stat().st_size for p in paths)
        for p in paths:  # warm the page cache so every command reads the same way
            with open(p, "rb") as f:
                while f.read(8 * MIB):
                    pass
        listing = work / "files.txt"
        listing.write_text("".join(f"{p}\0" for p in paths))
        sha = measure(["bash", "-c", f"xargs -0 sha256sum < '{listing}' > /dev/null"], args.repeat)
        ossl = None
        if files == 1:
            data = [p for p in paths if p.suffix == ".bin"][0]
            ossl = measure(["openssl", "dgst", "-sha256", data], args.repeat)
            ossl_size = data.stat().st_size
        sign = measure([tool, "sign", "--bundle-dir", root, "--key", key], args.repeat)
        verify = measure([tool, "verify", "--bundle-dir", root], args.repeat)
        rows = [("sha256sum", sha, size), ("quillmarc sign", sign, size), ("quillmarc verify", verify, size)]
        if ossl is not None:
            rows.insert(1, ("openssl dgst -sha256", ossl, ossl_size))
        for command, (wall, peak), nbytes in rows:
            rate = nbytes / MIB / wall
            vs_sha = vs_ossl = ""
            if command.startswith("quillmarc"):
                vs_sha = f"{(size / wall) / (size / sha[0]):.2f}"
                if ossl is not None:
                    vs_ossl = f"{(size / wall) / (ossl_size / ossl[0]):.2f}"
            print(f"{label:<16}{len(paths):>7}{size / MIB:>7.0f}  {command:<22}{wall:>8.3f}{rate:>9.0f}"
                  f"{peak / 1024:>10.1f}{vs_sha:>14}{vs_ossl:>12}", flush=True)
        shutil.rmtree(root)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quillmarc", type=pathlib.Path, required=True)
    p.add_argument("--sizes", type=int, nargs="+", default=[10, 100, 1000], help="contracts per input")
    p.add_argument("--functions", type=int, default=20)
    p.add_argument("--langs", nargs="+", default=LANGUAGES)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--files", type=int, default=4096, help="files of the many-files bundle")
    p.add_argument("--total-mib", type=int, default=1024, help="size of the many-files bundle")
    p.add_argument("--single-mib", type=int, default=1024, help="size of the one-large-file bundle")
    p.add_argument("--small-mib", type=int, default=64, help="size of the one-small-file bundle")
    p.add_argument("--time-limit", type=float, default=300, help="seconds before one run is stopped")
    p.add_argument("--skip-generate", action="store_true")
    p.add_argument("--skip-sign", action="store_true")
    p.add_argument("--old-quillmarc", type=pathlib.Path, help="the build to compare with (bench/run.sh builds one)")
    p.add_argument("--skip-targets", action="store_true")
    p.add_argument("--validate-contracts", type=int, default=6600, help="contracts of the validate input (~23 MB)")
    p.add_argument("--rustfmt-time-limit", type=float, default=1200)
    p.add_argument("--target-contracts", type=int, default=1000, help="largest input of the targets section")
    args = p.parse_args()
    global TIME_LIMIT
    TIME_LIMIT = args.time_limit
    tool = args.quillmarc.resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="quillmarc-bench.", dir=os.environ.get("TMPDIR", "/tmp")))
    try:
        if not args.skip_targets and args.old_quillmarc:
            bench_targets(args, tool, args.old_quillmarc.resolve(), work)
        if not args.skip_generate:
            bench_generation(args, tool, work)
        if not args.skip_sign:
            bench_signing(args, tool, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
