//! The invalid-text round of the every-type run (tests/abi/every_type.md), as
//! tests/abi/cpp/invalid_text.hpp has it: the texts a C++ side sends (four
//! that are not UTF-8, then one that is), each with its invalid sequences
//! replaced by U+FFFD, and the letters that say what a receiver did (F the
//! call failed, B the bytes arrived unchanged, R replaced, X anything else).
//! The host and the plug-in crate both use it.
#![allow(dead_code)]

pub const SENT: [&[u8]; 5] = [b"ab\xE2\x82", b"a\x80b", b"a\xED\xA0\x80b", b"a\xC0\x80b", "n\0l \u{e9} \u{1F600}".as_bytes()];
pub const REPLACED: [&[u8]; 5] = [
    "ab\u{FFFD}".as_bytes(),
    "a\u{FFFD}b".as_bytes(),
    "a\u{FFFD}\u{FFFD}\u{FFFD}b".as_bytes(),
    "a\u{FFFD}\u{FFFD}b".as_bytes(),
    "n\0l \u{e9} \u{1F600}".as_bytes(),
];

/// The text that asks a C++ side for `SENT[k]`.
pub fn request(k: usize) -> String {
    format!("invalid:{k}")
}

/// The letter of what arrived of text `k`: `None` for a failed call.
pub fn outcome(k: usize, got: Option<&[u8]>) -> char {
    match got {
        None => 'F',
        Some(g) if g == SENT[k] => 'B',
        Some(g) if g == REPLACED[k] => 'R',
        Some(_) => 'X',
    }
}

/// The letters as the number that crosses as a double (base 4).
pub fn code(letters: &str) -> f64 {
    letters.chars().rev().fold(0.0, |total, c| total * 4.0 + "FBRX".find(c).unwrap_or(3) as f64)
}

/// The letters that a receiver of the kind in case `at` of the table row in
/// the environment variable must show, or `None` without the row.
pub fn expected(variable: &str, at: usize) -> Option<String> {
    let row = std::env::var(variable).ok()?;
    let kind = row.chars().nth(at)?;
    Some(std::iter::repeat(kind).take(SENT.len() - 1).chain(std::iter::once('B')).collect())
}
