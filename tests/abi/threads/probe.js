// The probe plug-in of the loaders' thread checks (failures.c) as a bundle
// for the QuickJS loader stand-in, written by hand: contract
// probe.threads@1, whose function 0 throws an Error with its string argument
// as the message, 1 answers that string, 2 throws the special value number k
// of failures.c.
var quillmar_bundle = (function () {
    function address(bridge, at) {
        return bridge.readU32(at) + bridge.readU32(at + 4) * 4294967296;
    }
    // The StringView argument, of ASCII text.
    function text(bridge, args) {
        var ptr = address(bridge, args);
        var len = bridge.readU32(args + 8);
        var parts = [];
        for (var i = 0; i < len; i += 4096) {
            var codes = [];
            for (var j = i; j < len && j < i + 4096; j++) codes.push(bridge.readByte(ptr + j));
            parts.push(String.fromCharCode.apply(null, codes));
        }
        return parts.join("");
    }
    var specials = [
        function () { return new Error("a\u0000b"); },
        function () { return new Error("a\ud800b"); },
        function () { return new Error("\udc00"); },
        function () { return new Error("\ud83d\ude00"); },
        function () { return "plain"; },
    ];
    var iface = {
        factory: function () { return {}; },
        functions: [
            function (impl, args, out, token, bridge) { throw new Error(text(bridge, args)); },
            function (impl, args, out, token, bridge) {
                var t = text(bridge, args);
                var at = bridge.arenaAlloc(t.length, token);
                var base = at[0] + at[1] * 4294967296;
                for (var i = 0; i < t.length; i++) bridge.writeByte(base + i, t.charCodeAt(i));
                bridge.writeU32(out, at[0]);
                bridge.writeU32(out + 4, at[1]);
                bridge.writeU32(out + 8, t.length);
                bridge.writeU32(out + 12, 0);
                return 0;
            },
            function (impl, args, out, token, bridge) { throw specials[bridge.readU32(args)](); },
        ],
    };
    return {
        quillmar_init: function (hostLo, hostHi, ctxLo, ctxHi, bridge) {
            return [[{ contractLo: 0xa8af69f6, contractHi: 0x740553b1, interface: iface, fnCount: 3,
                       contractName: "probe.threads@1", pluginName: "probe-threads", version: 0x00010000 }],
                    { code: 0, message: "" }];
        },
    };
})();
