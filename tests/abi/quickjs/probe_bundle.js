// A plug-in bundle written by hand for the loader's own checks
// (loader_test.c): what a bundled guest gives the loader, with the faults a
// loader must survive. Contract probe.one@1 declares three functions and sets
// wrappers for two; its factory throws for every second instance; its
// wrappers count the calls that reach them, one at a time. Four plug-ins
// register it: probe-a (first, the one a host finds) and probe-b by their
// plug-in names, two more without one, as a bundle generated before
// registrations carried names.
var quillmar_bundle = (function () {
    var calls = 0;
    var made = 0;
    var running = false;
    function count(impl, args_ptr, out_ptr, arena_ptr, bridge) {
        // Two calls inside this VM at once would find `running` set.
        if (running) throw new Error("two calls at once");
        running = true;
        var v = bridge.readU32(args_ptr);
        for (var i = 0; i < 200; i++) v = (v * 31 + i) >>> 0;
        calls++;
        impl.calls++;
        bridge.writeU32(out_ptr, calls);
        running = false;
        return 0;
    }
    function misbehave(impl, args_ptr, out_ptr, arena_ptr, bridge) {
        var what = bridge.readU32(args_ptr);
        if (what === 0) bridge.writeU32(out_ptr, 2 ** 40);
        if (what === 1) bridge.writeByte(out_ptr, 256);
        if (what === 2) bridge.free(1, 0, 8, 1);
        if (what === 3) bridge.readU32(0);
        if (what === 4) return "done";
        if (what === 5) bridge.arenaAlloc(4, arena_ptr + 1);
        if (what === 6) {
            var b = bridge.alloc(8);
            bridge.free(b[0], b[1], 4, 1);
        }
        if (what === 7) {
            var c = bridge.alloc(8);
            bridge.free(c[0], c[1], 8, 1);
            return 0;
        }
        // How the generated wrapper refuses a result of the wrong type.
        if (what === 8) throw new TypeError("result of `misbehave`: 5 is not a string");
        return 0;
    }
    var iface = {
        contractLo: 0x11223344,
        contractHi: 0x55667788,
        dispatchType: 1,
        fnCount: 3,
        functions: [count, misbehave],
        factory: function (bridge, hostLo, hostHi) {
            made++;
            if (made % 2 === 0) throw new Error("no instance " + made);
            return { calls: 0 };
        },
        contractName: "probe.one@1",
        version: 0x00010000,
    };
    return {
        quillmar_init: function (host_lo, host_hi, ctx_lo, ctx_hi, bridge) {
            if (!bridge || !bridge.alloc) return [[], { code: 1, message: "missing bridge" }];
            var registrations = [];
            ["probe-a", "probe-b", undefined, undefined].forEach(function (name) {
                var r = {
                    contractLo: iface.contractLo,
                    contractHi: iface.contractHi,
                    interface: iface,
                    fnCount: iface.fnCount,
                    contractName: iface.contractName,
                    version: iface.version,
                };
                if (name !== undefined) {
                    r.pluginName = name;
                    r.descriptor = { name: name, contractName: iface.contractName, version: { major: 1, minor: 0, patch: 0 } };
                }
                registrations.push(r);
            });
            return [registrations, { code: 0, message: "" }];
        },
    };
})();
