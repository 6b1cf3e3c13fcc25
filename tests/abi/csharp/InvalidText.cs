// The invalid-text round of the every-type run (tests/abi/every_type.md), as
// tests/abi/cpp/invalid_text.hpp has it: the texts a C++ side sends (four that
// are not UTF-8, then one that is), each with its invalid sequences replaced
// by U+FFFD, and the letters that say what a receiver did (F the call failed,
// B the bytes arrived unchanged, R replaced, X anything else). The host and
// the plug-in both compile it.
using System;
using System.Text;

internal static class InvalidText {
    public static readonly byte[][] Sent = {
        new byte[] { 0x61, 0x62, 0xE2, 0x82 },
        new byte[] { 0x61, 0x80, 0x62 },
        new byte[] { 0x61, 0xED, 0xA0, 0x80, 0x62 },
        new byte[] { 0x61, 0xC0, 0x80, 0x62 },
        Encoding.UTF8.GetBytes("n\0l é \U0001F600"),
    };
    public static readonly byte[][] Replaced = {
        Encoding.UTF8.GetBytes("ab\uFFFD"),
        Encoding.UTF8.GetBytes("a\uFFFDb"),
        Encoding.UTF8.GetBytes("a\uFFFD\uFFFD\uFFFDb"),
        Encoding.UTF8.GetBytes("a\uFFFD\uFFFDb"),
        Sent[4],
    };

    // The text that asks a C++ side for Sent[k].
    public static string Request(int k) => "invalid:" + k;

    // The letter of what arrived of text k: null for a failed call.
    public static char Outcome(int k, byte[]? got) =>
        got == null ? 'F' : got.AsSpan().SequenceEqual(Sent[k]) ? 'B' : got.AsSpan().SequenceEqual(Replaced[k]) ? 'R' : 'X';

    // The letters as the number that crosses as a double (base 4).
    public static double Code(string letters) {
        double total = 0, weight = 1;
        foreach (var c in letters) {
            total += weight * "FBRX".IndexOf(c);
            weight *= 4;
        }
        return total;
    }

    // The letters that a receiver of the kind in case `at` of the table row in
    // the environment variable must show, or null without the row.
    public static string? Expected(string variable, int at) {
        var row = Environment.GetEnvironmentVariable(variable);
        return row == null || row.Length <= at ? null : new string(row[at], Sent.Length - 1) + "B";
    }
}
