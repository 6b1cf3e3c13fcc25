// The invalid-text round of the every-type run (tests/abi/every_type.md), as
// tests/abi/cpp/invalid_text.hpp has it: the texts a C++ side sends (four that
// are not UTF-8, then one that is), each with its invalid sequences replaced
// by U+FFFD, and the letters that say what a receiver did (F the call failed,
// B the bytes arrived unchanged, R replaced, X anything else).
const utf8 = (s: string): number[] => [...new TextEncoder().encode(s)];
export const SENT: number[][] = [
    [0x61, 0x62, 0xE2, 0x82],
    [0x61, 0x80, 0x62],
    [0x61, 0xED, 0xA0, 0x80, 0x62],
    [0x61, 0xC0, 0x80, 0x62],
    utf8("n\0l é \u{1F600}"),
];
export const REPLACED: number[][] = [
    utf8("ab\uFFFD"),
    utf8("a\uFFFDb"),
    utf8("a\uFFFD\uFFFD\uFFFDb"),
    utf8("a\uFFFD\uFFFDb"),
    SENT[4]!,
];

/** The text that asks a C++ side for SENT[k]. */
export function request(k: number): string {
    return `invalid:${k}`;
}

const same = (a: number[], b: number[]): boolean => a.length === b.length && a.every((v, i) => v === b[i]);

/** The letter of what arrived of text k: null for a failed call, else its
 * text, taken as its UTF-8. */
export function outcome(k: number, got: string | null): string {
    if (got === null) return "F";
    const bytes = utf8(got);
    return same(bytes, SENT[k]!) ? "B" : same(bytes, REPLACED[k]!) ? "R" : "X";
}

/** The letters as the number that crosses as a double (base 4). */
export function code(letters: string): number {
    return [...letters].reduce((total, c, k) => total + "FBRX".indexOf(c) * 4 ** k, 0);
}

/** The letters that a receiver of the kind in case `at` of the table row in
 * the environment variable must show, or null without the row. */
export function expected(variable: string, at: number): string | null {
    const row = Deno.env.get(variable);
    return row === undefined || row.length <= at ? null : row[at]!.repeat(SENT.length - 1) + "B";
}
