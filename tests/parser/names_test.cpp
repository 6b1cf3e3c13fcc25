/*
 * Checks the name rules applied before code generation. `is_identifier` takes an ASCII identifier
 * pattern. `reserved_keyword_languages` looks a word up in a reserved-word table and returns its
 * language labels joined in table order. `check_name` and `check_contract_names` combine these
 * tests and fix which fault wins when several apply. `name_collision_key` folds names that would
 * clash in generated code, and `suggest_similar` picks a close candidate by edit distance.
 * Messages from `display_codegen_error` are compared whole.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "parser/names.hpp"

namespace quill {
namespace {

// Only ASCII letters, digits and underscore pass, with no leading digit; "é", a stray 0xFF byte
// and a trailing newline all fail.
TEST(Names, IsIdentifier) {
    for (const char* yes : {"_", "_1", "a", "Z9_z", "__init__"}) EXPECT_TRUE(is_identifier(yes)) << yes;
    for (const char* no : {"", "1a", "a-b", "a.b", "a b", "é", "aé", "a\xFF", "a\n"}) {
        EXPECT_FALSE(is_identifier(no)) << no;
    }
}

// Labels come in table order, not alphabetically: "function" gives "Lua, JavaScript". A word
// starting with "quillmar_" or "_quillmar" is reserved under the label "quillmar",
// case-sensitively; bare "quillmar" and "x_quillmar_" are not.
TEST(Names, ReservedKeywordLabelsInTableOrder) {
    struct Case { const char* name; std::optional<std::string> labels; };
    const Case cases[] = {
        {"function", "Lua, JavaScript"},
        {"class", "C++, Python"},
        {"and", "C++, Python"}, {"not", "C++, Python"}, {"or", "C++, Python"},
        {"let", "Rust, JavaScript"}, {"yield", "Rust, JavaScript"},
        {"is", "C#, Python"},
        {"with", "Python, JavaScript"},
        {"None", "Python"}, {"none", std::nullopt},
        {"Self", "Rust"}, {"self", "Rust"},
        {"const", "Rust"}, {"if", "Rust"}, {"True", "Python"}, {"true", "Rust"},
        {"string", "C#"}, {"int", "C++"}, {"nil", "Lua"}, {"eval", "JavaScript"},
        // Words a language reserves but the table leaves out are accepted.
        {"in", "Rust"}, {"print", std::nullopt}, {"object", "C#"}, {"var", "JavaScript"},
        {"", std::nullopt},
        // The runtime's own prefix.
        {"quillmar_init", "quillmar"},
        {"quillmar_x", "quillmar"}, {"_quillmarx", "quillmar"},
        {"quillmar_", "quillmar"}, {"_quillmar", "quillmar"},
        {"quillmar", std::nullopt}, {"Quillmar_x", std::nullopt}, {"_Quillmarx", std::nullopt},
        {"x_quillmar_", std::nullopt},
    };
    // A nullopt label means the word is free.
    for (const Case& c : cases) EXPECT_EQ(reserved_keyword_languages(c.name), c.labels) << c.name;
}

// Every word of the table, by label: a typo in the table would let a
// reserved word through into generated code.
TEST(Names, EveryTableWordIsReservedForItsLanguage) {
    // Restates every table word under its label as one whitespace-separated list per label.
    const std::pair<const char*, const char*> groups[] = {
        {"Rust",
         "as break const continue crate dyn else enum extern false fn for if impl in let loop match mod move mut "
         "pub ref return self Self static struct super trait true type unsafe use where while async await "
         "abstract become box do final macro override priv typeof unsized virtual yield try gen _"},
        {"C++",
         "alignas alignof and and_eq asm auto bitand bitor bool case catch char char8_t char16_t char32_t class "
         "compl concept consteval constexpr constinit const_cast co_await co_return co_yield decltype default "
         "delete double dynamic_cast explicit export float friend goto inline int long mutable namespace new "
         "noexcept not not_eq nullptr operator or or_eq private protected public register reinterpret_cast "
         "requires short signed sizeof static_assert static_cast switch template this thread_local throw "
         "typedef typeid typename union unsigned using void volatile wchar_t xor xor_eq"},
        {"C#",
         "base byte checked decimal delegate event finally fixed foreach implicit interface internal is lock "
         "null object out params readonly sbyte sealed stackalloc string uint ulong unchecked ushort"},
        {"Python",
         "and assert class def del elif except from global import is lambda nonlocal None not or pass raise "
         "True False with"},
        {"Lua", "elseif end function local nil repeat then until"},
        {"JavaScript", "debugger function instanceof let var with yield arguments eval extends implements package"},
        {"quillmar", "quillmar_init"},
    };
    // `rows` counts every listed occurrence, while `words` drops repeats across labels.
    std::size_t rows = 0;
    std::set<std::string> words;
    for (const auto& [label, list] : groups) {
        std::istringstream in(list);
        for (std::string w; in >> w;) {
            ++rows;
            words.insert(w);
            const auto labels = reserved_keyword_languages(w);
            ASSERT_TRUE(labels.has_value()) << w;
            // Both sides are padded with ", " so a label matches only as a whole entry, never as
            // part of another label.
            EXPECT_NE((", " + *labels + ", ").find(std::string(", ") + label + ", "), std::string::npos)
                << w << " -> " << *labels;
        }
    }
    EXPECT_EQ(rows, 197u);
    // The nine are and, not, or, class (C++ and Python), is (C# and Python), with (Python and
    // JavaScript), let and yield (Rust and JavaScript), and function (Lua and JavaScript), so 197
    // rows give 188 distinct words.
    EXPECT_EQ(words.size(), 197u - 9u);  // nine words stand under two labels
    // Near misses in case are not reserved.
    for (const char* w : {"As", "CLASS", "Function", "NULL", "none", "false_", "typeOf"}) {
        // Lookup is case-sensitive and exact; a suffix or changed case escapes the table.
        EXPECT_EQ(reserved_keyword_languages(w), std::nullopt) << w;
    }
}

// `check_name` runs the identifier test first and then the keyword test; its messages name the
// item kind and the enclosing context.
TEST(Names, CheckNameErrors) {
    auto r = check_name("type", "field", "Point");
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::ReservedKeyword>());
    EXPECT_EQ(display_codegen_error(r.error()),
              "field name `type` in `Point` is a reserved keyword in: Rust — it would produce uncompilable "
              "generated code; rename it");

    r = check_name("my-field", "field", "Point");
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::InvalidName>());
    EXPECT_EQ(display_codegen_error(r.error()),
              "invalid field name `my-field` in `Point`: names must match [A-Za-z_][A-Za-z0-9_]* (a valid "
              "identifier)");

    // The identifier test comes first: "quillmar-x" is invalid, not reserved.
    r = check_name("quillmar-x", "type", "quillmar-x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<err::InvalidName>());

    EXPECT_TRUE(check_name("value", "field", "Point"));
    // `check_reserved_keyword` skips the identifier test, so "1bad" passes because it is no table
    // word.
    EXPECT_TRUE(check_reserved_keyword("1bad", "enum", "E"));  // only the keyword test
}

// Builds a function entry with its name and parameter names for `check_contract_names`.
NamedFunction fn(std::string name, std::vector<std::string> params = {}) { return {std::move(name), std::move(params)}; }

// A dotted contract name is checked piece by piece. A reserved piece names that piece, while the
// context is the whole contract name.
TEST(Names, ContractNames) {
    auto r = check_contract_names("math.match", "contract", {});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::ReservedKeyword>());
    const auto& rk = r.error().as<err::ReservedKeyword>();
    EXPECT_EQ(rk.item_kind, "contract");
    EXPECT_EQ(rk.name, "match");
    EXPECT_EQ(rk.context, "math.match");
    EXPECT_EQ(rk.languages, "Rust");

    // Empty pieces from leading, trailing or doubled dots fail like any bad piece, and the error
    // gives the whole contract name as both name and context.
    for (const char* bad : {"math..calc", ".math", "math.", "", ".", "math.1x", "math.calc-v2", "é.x"}) {
        r = check_contract_names(bad, "host contract", {fn("f")});
        ASSERT_FALSE(r) << bad;
        ASSERT_TRUE(r.error().is<err::InvalidName>()) << bad;
        const auto& in = r.error().as<err::InvalidName>();
        EXPECT_EQ(in.item_kind, "host contract");
        EXPECT_EQ(in.name, bad);
        EXPECT_EQ(in.context, bad);
    }

    // A bad piece anywhere is reported before a reserved piece earlier on.
    r = check_contract_names("match.a-b", "contract", {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<err::InvalidName>());

    // The first reserved piece is the one named.
    r = check_contract_names("host.type.fn", "host contract", {});
    // "type" is named and the later "fn" is not reached.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().as<err::ReservedKeyword>().name, "type");

    // Valid dotted names with valid function and parameter names pass.
    EXPECT_TRUE(check_contract_names("host.logger", "host contract", {fn("log", {"level", "message"})}));
    EXPECT_TRUE(check_contract_names("calc", "contract", {}));
}

TEST(Names, ContractFunctionsAndParameters) {
    // An exact repeat of a function name is reported even with another function between them.
    auto r = check_contract_names("math.calc", "contract", {fn("add", {"a", "b"}), fn("sub"), fn("add")});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::DuplicateFunction>());
    EXPECT_EQ(display_codegen_error(r.error()), "duplicate function name `add` in contract `math.calc`");

    // A function's own name is checked before it is compared with earlier ones.
    r = check_contract_names("math.calc", "contract", {fn("fn"), fn("fn")});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<err::ReservedKeyword>());

    // A bad parameter of the first function wins over a later duplicate.
    r = check_contract_names("math.calc", "contract", {fn("add", {"x", "in"}), fn("add")});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::ReservedKeyword>());
    const auto& rk = r.error().as<err::ReservedKeyword>();
    EXPECT_EQ(rk.item_kind, "parameter");
    EXPECT_EQ(rk.name, "in");
    EXPECT_EQ(rk.context, "add");

    // For a bad function name the kind is "function" and the context is the contract name.
    r = check_contract_names("math.calc", "contract", {fn("add-all")});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::InvalidName>());
    EXPECT_EQ(r.error().as<err::InvalidName>().item_kind, "function");
    EXPECT_EQ(r.error().as<err::InvalidName>().context, "math.calc");

    // Parameters differing in case are different parameters.
    EXPECT_TRUE(check_contract_names("math.calc", "contract", {fn("add", {"a", "A"}), fn("sub", {"a"})}));
    // Functions that differ only in case or underscores would share their
    // generated argument records and constants.
    for (const auto& [first, second] : {std::pair{"add", "Add"}, std::pair{"add_two", "addTwo"},
                                        std::pair{"addTwo", "add__two_"}}) {
        // "sub" sits between the pair, so the check compares with every earlier function, not only
        // the previous one.
        r = check_contract_names("math.calc", "contract", {fn(first), fn("sub"), fn(second)});
        ASSERT_FALSE(r) << first;
        EXPECT_EQ(display_codegen_error(r.error()),
                  std::string("IR validation failed: function names `") + first + "` and `" + second +
                      "` in `math.calc` give the same identifiers in generated code: rename one of them");
    }
    // Two parameters of one function cannot share a name.
    r = check_contract_names("math.calc", "contract", {fn("add", {"a", "b", "a"})});
    ASSERT_FALSE(r);
    EXPECT_EQ(display_codegen_error(r.error()),
              "IR validation failed: duplicate parameter name `a` in function `add` of `math.calc`");
}

// The key ignores case (including non-ASCII case, as in KÄLK and kälk) and drops dots,
// underscores, hyphens, blanks and a leading underscore. Distinct letters and a trailing no-break
// space still keep names apart.
TEST(Names, CollisionKeyFoldsWhatGeneratorsFold) {
    const std::pair<const char*, const char*> same[] = {
        {"a.b", "a_b"}, {"a_b", "aB"}, {"aB", "AB"}, {"a-b", "a.b"}, {"my calc", "MyCalc"}, {"_1a", "1a"},
        {"K\u00c4LK", "k\u00e4lk"},
    };
    for (const auto& [a, b] : same) EXPECT_EQ(name_collision_key(a), name_collision_key(b)) << a << " " << b;
    const std::pair<const char*, const char*> apart[] = {
        {"ab", "abc"}, {"a1", "a2"}, {"\u00e4", "\u00f6"}, {"calc", "calc\u00a0"},
    };
    for (const auto& [a, b] : apart) EXPECT_NE(name_collision_key(a), name_collision_key(b)) << a << " " << b;
}

// Distance 2 is accepted and distance 3 rejected in these cases: "int" to "i8" is 2 edits, while
// "uint8" to "u8" is 3. Among equal distances the earliest candidate wins, which is why "" picks
// "u8" over "i8".
TEST(Names, SuggestSimilar) {
    const std::vector<std::string> builtins{"u8",  "u16", "u32", "u64",        "i8",     "i16", "i32", "i64",
                                            "f32", "f64", "bool", "StringView", "Buffer", "Ptr", "Void"};
    const std::vector<std::string> reprs{"u8", "u16", "u32", "u64"};
    struct Case { std::string target; const std::vector<std::string>* candidates; std::optional<std::string> want; };
    const Case cases[] = {
        {"u33", &builtins, "u32"},
        {"u23", &builtins, "u8"},  // distance 2 to four candidates: the first wins
        {"int", &builtins, "i8"},
        {"bufer", &builtins, "Buffer"},
        {"buffer", &builtins, "Buffer"},  // case matters: distance 1
        {"string", &builtins, std::nullopt},
        {"u32", &builtins, "u32"},
        {"", &builtins, "u8"},
        {"uint8", &reprs, std::nullopt},
        {"u128", &reprs, "u8"},
    };
    // Candidates are passed by pointer so one list serves several cases.
    for (const Case& c : cases) EXPECT_EQ(suggest_similar(c.target, *c.candidates), c.want) << c.target;

    // An empty candidate list gives no suggestion.
    EXPECT_EQ(suggest_similar("u8", {}), std::nullopt);

    // A closer later candidate replaces an earlier one; an equal one does not.
    EXPECT_EQ(suggest_similar("abcd", {"abxy", "abcx", "abcy"}), "abcx");

    const std::string forty(40, 'a');
    const std::string forty_one(41, 'a');
    // A 41-byte target gets no suggestion even at distance 1, and neither does a 41-byte candidate
    // on the next line. Two 40-byte names still match, so 40 bytes is the largest length compared
    // on either side.
    EXPECT_EQ(suggest_similar(forty_one, {forty_one.substr(0, 40) + "b"}), std::nullopt);
    EXPECT_EQ(suggest_similar(forty, {forty_one}), std::nullopt);
    EXPECT_EQ(suggest_similar(forty, {forty.substr(0, 39) + "b"}), forty.substr(0, 39) + "b");
    // Distance is over bytes: one two-byte character is two edits away.
    EXPECT_EQ(suggest_similar("Bé", {"Be"}), "Be");
    // Each "é" against "e" is one substitution and one deletion, so two of them make four edits,
    // too far for a suggestion.
    EXPECT_EQ(suggest_similar("Béé", {"Bee"}), std::nullopt);
}

}  // namespace
}  // namespace quill
