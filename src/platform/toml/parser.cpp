// The TOML 1.1 document parser.
//
// The tree is built directly as `Value`s. Beside it the parser keeps a mirror
// of the tables that can still receive keys (`TableState`), with a hash map per
// table for constant-time key lookup and the way each table came to be, which
// decides what later headers and dotted keys may do with it. Entries are
// appended unsorted while parsing and every table is sorted once at the end.
// Entries live in place in their table, so a table that grows moves them: the
// mirror then points its slots at their new places (`append_entry`).
//
// Inline values recurse, so nesting is capped at kMaxDepth levels; the cap
// also bounds the recursion of everything that later walks or frees the tree.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/text/display_text.hpp"
#include "platform/toml/scalars.hpp"
#include "platform/toml/toml.hpp"
#include "platform/unicode/utf8.hpp"

namespace quill::toml {

namespace {

constexpr int kMaxDepth = 128;

// How a key of a table got its value.
enum class Origin : std::uint8_t {
    Leaf,         // a string, number, boolean or datetime
    Implicit,     // a table named only as the prefix of a [header]
    Header,       // a table defined by its own [header]
    Dotted,       // a table defined by dotted keys
    Inline,       // an inline table: closed once written
    StaticArray,  // an array written inline: closed once written
    TableArray,   // an array of tables built from [[header]]s
};

struct TableState;

struct Slot {
    Value* value = nullptr;  // the entry's value, in place in its table
    std::uint32_t index = 0;  // the entry's place in its table
    Origin origin = Origin::Leaf;
    // The open table behind this key; for an array of tables, its last element.
    std::unique_ptr<TableState> table;

    // Making, moving and destroying a slot need TableState, which is still
    // incomplete here: they are defined below it, so that the slot tables
    // above can be compiled first.
    Slot();
    Slot(Slot&&) noexcept;
    ~Slot();
};

// The keys of one open table and their slots. Most tables hold a handful of
// keys (an inline table usually two), which a short scan finds faster than a
// hash and without a node per key; a table that grows large gets an index.
// A slot stays where it is until the next key is added to the same table.
class SlotMap {
public:
    Slot* find(std::string_view key) {
        if (!index_.empty()) {
            const auto it = index_.find(key);
            return it == index_.end() ? nullptr : &items_[it->second].second;
        }
        for (auto& [name, slot] : items_)
            if (name == key) return &slot;
        return nullptr;
    }
    // The slot of `key` and whether it was added just now.
    std::pair<Slot*, bool> try_emplace(std::string_view key) {
        if (Slot* found = find(key)) return {found, false};
        if (items_.empty()) items_.reserve(2);
        items_.emplace_back(std::string(key), Slot{});
        if (!index_.empty() || items_.size() > kScanned) {
            if (index_.empty()) {
                for (std::uint32_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
            } else {
                index_.emplace(items_.back().first, static_cast<std::uint32_t>(items_.size() - 1));
            }
        }
        return {&items_.back().second, true};
    }
    Slot& operator[](std::string_view key) { return *try_emplace(key).first; }
    // Empties the map but keeps its storage for the next table.
    void clear() {
        items_.clear();
        index_.clear();
    }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

private:
    static constexpr std::size_t kScanned = 8;
    std::vector<std::pair<std::string, Slot>> items_;
    // Keys owned by the index itself, since `items_` moves its strings.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> index_;
};

struct TableState {
    Value* value = nullptr;
    int depth = 0;
    SlotMap slots;
};

Slot::Slot() = default;
Slot::Slot(Slot&&) noexcept = default;
Slot::~Slot() = default;

// Adds an entry to the table of `state` and returns its value. When the
// entries had to move, every slot and open table is pointed at the new place.
Value& append_entry(TableState& state, Text key, Value value) {
    Items<Entry>& entries = state.value->table;
    const Entry* before = entries.data();
    entries.emplace_back(Entry{std::move(key), EntryValue{std::move(value)}});
    if (entries.data() != before) {
        for (auto& [name, slot] : state.slots) {
            if (slot.value == nullptr) continue;  // claimed, value still being read
            slot.value = entries[slot.index].value.get();
            // The open table of an array of tables is its last element, which
            // lives in the array's own storage and has not moved.
            if (slot.table && slot.origin != Origin::TableArray) slot.table->value = slot.value;
        }
    }
    return *entries.back().value;
}

struct KeyPart {
    Text name;
    Span span;
};

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Characters that may make up a number, boolean or datetime literal.
bool is_literal_char(char c) {
    return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
}

bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string join_keys(const std::vector<KeyPart>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out += '.';
        out += parts[i].name.view();
    }
    return display_text(out);
}

std::string describe(const Slot& slot) {
    switch (slot.origin) {
        case Origin::Implicit:
        case Origin::Header:
        case Origin::Dotted:
            return "a table";
        case Origin::Inline:
            return "an inline table";
        case Origin::StaticArray:
            return "an array";
        case Origin::TableArray:
            return "an array of tables";
        case Origin::Leaf:
            break;
    }
    switch (slot.value->kind) {
        case Kind::String:
            return "a string";
        case Kind::Integer:
            return "an integer";
        case Kind::Float:
            return "a float";
        case Kind::Boolean:
            return "a boolean";
        case Kind::Datetime:
            return "a datetime";
        default:
            return "a value";
    }
}

std::string describe_byte(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return "end of file";
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '\n' || c == '\r') return "a line break";
    if (c < 0x20 || c == 0x7F) return fmt::format("control character U+{:04X}", c);
    if (c >= 0x80) {
        const std::size_t n = unicode::sequence_length(text, pos);
        return fmt::format("`{}`", display_text(text.substr(pos, n == 0 ? 1 : n)));
    }
    return fmt::format("`{}`", static_cast<char>(c));
}

void sort_tables(Value& v) {
    if (v.kind == Kind::Table) {
        const auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };
        if (!std::is_sorted(v.table.begin(), v.table.end(), by_key)) std::sort(v.table.begin(), v.table.end(), by_key);
        for (Entry& e : v.table) sort_tables(*e.value);
    } else if (v.kind == Kind::Array) {
        for (Value& e : v.array) sort_tables(e);
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Value, Error> run();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::string> path_;  // the keys down to what is being read
    std::vector<std::unique_ptr<std::vector<KeyPart>>> key_parts_;  // one list per nesting level
    std::size_t key_depth_ = 0;
    // The open state of the inline tables being read, one per nesting level
    // and reused: most values of a schema are small inline tables, and each
    // would otherwise allocate its own key list.
    std::vector<std::unique_ptr<TableState>> inline_states_;
    std::size_t inline_depth_ = 0;
    std::optional<Error> error_;

    bool eof() const { return pos_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

    bool fail(std::string message, Span span) {
        if (!error_) error_ = Error{std::move(message), span, path_};
        return false;
    }
    bool fail_here(std::string message) { return fail(std::move(message), Span{pos_, pos_ + 1}); }
    bool fail_unexpected(std::string_view expected) {
        const std::size_t end = std::min(pos_ + 1, text_.size());
        return fail(fmt::format("expected {}, found {}", expected, describe_byte(text_, pos_)),
                    Span{pos_, end});
    }

    void skip_ws() {
        while (!eof() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool skip_comment();
    bool skip_newline();
    bool skip_blank();  // whitespace, comments and line breaks
    bool end_of_line();

    bool parse_key(std::vector<KeyPart>& parts);
    bool parse_header(TableState& root, TableState*& current);
    bool parse_keyval(TableState& table);
    bool descend(TableState*& table, const std::vector<KeyPart>& parts, Origin created);
    bool parse_value(Value& out, int depth);
    bool parse_array(Value& out, int depth);
    bool parse_inline_table(Value& out, int depth);
    bool parse_string(Text& out, Span& span, bool allow_multiline);
    bool parse_escape(std::string& out);
    bool parse_scalar_literal(Value& out);

    bool new_table(TableState& parent, const KeyPart& key, Origin origin, Span span, Slot*& slot);
};

std::expected<Value, Error> Parser::run() {
    // Spans and sizes inside the tree are 32-bit; the readers bound their
    // files far below this.
    if (text_.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(Error{"document larger than 4 GiB", std::nullopt, {}});
    }
    // Checked once up front, so the scanner can take every byte from 0x80 up
    // as part of a well-formed character.
    if (const auto bad = unicode::first_invalid_utf8(text_)) {
        return std::unexpected(Error{"invalid UTF-8", Span{*bad, *bad + 1}, {}});
    }
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;

    Value root;
    root.kind = Kind::Table;
    root.span = Span{0, text_.size()};
    TableState root_state;
    root_state.value = &root;
    TableState* current = &root_state;

    bool ok = true;
    while (ok) {
        skip_ws();
        if (eof()) break;
        const char c = text_[pos_];
        if (c == '#') {
            ok = skip_comment() && end_of_line();
        } else if (c == '\n' || c == '\r') {
            ok = skip_newline();
        } else if (c == '[') {
            ok = parse_header(root_state, current) && end_of_line();
        } else {
            ok = parse_keyval(*current) && end_of_line();
        }
    }
    if (!ok) return std::unexpected(std::move(*error_));
    sort_tables(root);
    return root;
}

bool Parser::skip_comment() {
    ++pos_;  // '#'
    while (!eof()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '\n') return true;
        if (c == '\r') {
            if (peek(1) == '\n') return true;
            return fail_here("carriage return not followed by a line feed");
        }
        if (is_forbidden_control(c)) {
            return fail_here(fmt::format("control character U+{:04X} is not allowed in a comment", c));
        }
        ++pos_;
    }
    return true;
}

bool Parser::skip_newline() {
    if (peek() == '\n') {
        ++pos_;
        return true;
    }
    if (peek() == '\r' && peek(1) == '\n') {
        pos_ += 2;
        return true;
    }
    if (peek() == '\r') return fail_here("carriage return not followed by a line feed");
    return fail_unexpected("a line break");
}

bool Parser::skip_blank() {
    while (!eof()) {
        const char c = text_[pos_];
        if (c == ' ' || c == '\t') {
            ++pos_;
        } else if (c == '#') {
            if (!skip_comment()) return false;
        } else if (c == '\n' || c == '\r') {
            if (!skip_newline()) return false;
        } else {
            break;
        }
    }
    return true;
}

bool Parser::end_of_line() {
    skip_ws();
    if (eof()) return true;
    if (peek() == '#' && !skip_comment()) return false;
    if (eof()) return true;
    if (!at_newline() && peek() != '\r') return fail_unexpected("a line break");
    return skip_newline();
}

bool Parser::parse_key(std::vector<KeyPart>& parts) {
    while (true) {
        skip_ws();
        KeyPart part;
        const char c = peek();
        if (is_bare_key_char(c)) {
            const std::size_t start = pos_;
            while (!eof() && is_bare_key_char(text_[pos_])) ++pos_;
            part.name = Text::view_of(text_.substr(start, pos_ - start));
            part.span = Span{start, pos_};
        } else if (c == '"' || c == '\'') {
            if (!parse_string(part.name, part.span, false)) return false;
        } else {
            return fail_unexpected("a key");
        }
        parts.push_back(std::move(part));
        skip_ws();
        if (peek() != '.') return true;
        ++pos_;
    }
}

bool Parser::new_table(TableState& parent, const KeyPart& key, Origin origin, Span span,
                       Slot*& slot) {
    if (parent.depth + 1 > kMaxDepth) {
        return fail(fmt::format("tables nested more than {} levels deep", kMaxDepth), key.span);
    }
    Value table(Kind::Table);
    table.span = span;
    Slot& s = parent.slots[key.name.view()];
    s.index = static_cast<std::uint32_t>(parent.value->table.size());
    s.origin = origin;
    s.value = &append_entry(parent, key.name, std::move(table));
    s.table = std::make_unique<TableState>();
    s.table->value = s.value;
    s.table->depth = parent.depth + 1;
    slot = &s;
    return true;
}

// Walks the keys before the last one from `table`, creating the tables that
// do not exist yet with `created` (Implicit for a header, Dotted for a dotted
// key), and leaves `table` at the one the last key belongs to.
bool Parser::descend(TableState*& table, const std::vector<KeyPart>& parts, Origin created) {
    const bool dotted = created == Origin::Dotted;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const KeyPart& key = parts[i];
        Slot* found = table->slots.find(key.name.view());
        if (found == nullptr) {
            Slot* slot = nullptr;
            if (!new_table(*table, key, created, key.span, slot)) return false;
            table = slot->table.get();
            continue;
        }
        Slot& slot = *found;
        switch (slot.origin) {
            case Origin::Implicit:
                // Named so far only by a deeper header: a dotted key defines it.
                if (dotted) slot.origin = Origin::Dotted;
                table = slot.table.get();
                break;
            case Origin::Dotted:
                table = slot.table.get();
                break;
            case Origin::Header:
            case Origin::TableArray:
                if (dotted) {
                    const std::string name = join_keys(parts, i + 1);
                    return fail(slot.origin == Origin::Header
                                    ? fmt::format("cannot add to table `{}` with dotted keys: it has its own header",
                                                  name)
                                    : fmt::format("cannot add to array of tables `{}` with dotted keys", name),
                                key.span);
                }
                table = slot.table.get();
                break;
            case Origin::Inline:
                return fail(fmt::format("cannot extend `{}`: an inline table is closed once written",
                                        join_keys(parts, i + 1)),
                            key.span);
            case Origin::StaticArray:
            case Origin::Leaf:
                return fail(fmt::format("cannot use `{}` as a table: it is already {}",
                                        join_keys(parts, i + 1), describe(slot)),
                            key.span);
        }
    }
    return true;
}

bool Parser::parse_header(TableState& root, TableState*& current) {
    const std::size_t start = pos_;
    const bool is_array = peek(1) == '[';
    pos_ += is_array ? 2 : 1;
    std::vector<KeyPart> parts;
    path_.clear();
    if (!parse_key(parts)) return false;
    for (const KeyPart& p : parts) path_.emplace_back(p.name.view());
    skip_ws();
    if (peek() != ']') return fail_unexpected(is_array ? "`]]`" : "`]`");
    ++pos_;
    if (is_array) {
        if (peek() != ']') return fail_unexpected("`]]`");
        ++pos_;
    }
    const Span header{start, pos_};

    TableState* table = &root;
    if (!descend(table, parts, Origin::Implicit)) return false;

    const KeyPart& last = parts.back();
    const std::string last_name(last.name.view());
    Slot* found = table->slots.find(last_name);
    if (!is_array) {
        if (found == nullptr) {
            Slot* slot = nullptr;
            if (!new_table(*table, last, Origin::Header, header, slot)) return false;
            current = slot->table.get();
            return true;
        }
        Slot& slot = *found;
        if (slot.origin == Origin::Implicit) {
            slot.origin = Origin::Header;
            slot.value->span = header;
            current = slot.table.get();
            return true;
        }
        if (slot.origin == Origin::Header || slot.origin == Origin::Dotted) {
            return fail(fmt::format("table `{}` is defined more than once", join_keys(parts, parts.size())),
                        header);
        }
        return fail(fmt::format("cannot define `{}` as a table: it is already {}",
                                join_keys(parts, parts.size()), describe(slot)),
                    header);
    }

    if (found == nullptr) {
        if (table->depth + 2 > kMaxDepth) {
            return fail(fmt::format("tables nested more than {} levels deep", kMaxDepth), last.span);
        }
        Value array(Kind::Array);
        array.span = header;
        Slot& slot = table->slots[last_name];
        slot.index = static_cast<std::uint32_t>(table->value->table.size());
        slot.origin = Origin::TableArray;
        slot.value = &append_entry(*table, last.name, std::move(array));
        found = &slot;
    } else if (found->origin != Origin::TableArray) {
        return fail(fmt::format("cannot append to `{}` with [[...]]: it is already {}",
                                join_keys(parts, parts.size()), describe(*found)),
                    header);
    }
    Slot& slot = *found;
    // The element before is closed for good: later headers reach only the
    // last one, and its open state (the only thing pointing into its
    // entries) is dropped just below.
    if (!slot.value->array.empty() && slot.value->array.back().kind == Kind::Table)
        slot.value->array.back().table.shrink_to_fit();
    Value& element = slot.value->array.emplace_back(Kind::Table);
    element.span = header;
    slot.table = std::make_unique<TableState>();
    slot.table->value = &element;
    slot.table->depth = table->depth + 2;
    current = slot.table.get();
    return true;
}

bool Parser::parse_keyval(TableState& start_table) {
    // Each level of inline nesting reuses its own list of key parts, so a
    // key costs no allocation once the lists have grown.
    if (key_depth_ == key_parts_.size()) key_parts_.push_back(std::make_unique<std::vector<KeyPart>>());
    std::vector<KeyPart>& parts = *key_parts_[key_depth_];
    parts.clear();
    struct Level {
        std::size_t& depth;
        ~Level() { --depth; }
    } level{++key_depth_};
    const std::size_t path_size = path_.size();
    if (!parse_key(parts)) return false;
    for (const KeyPart& p : parts) path_.emplace_back(p.name.view());

    TableState* table = &start_table;
    if (!descend(table, parts, Origin::Dotted)) return false;
    const KeyPart& last = parts.back();
    // Claimed before the value is read; reading a value never touches this table.
    auto [claimed, inserted] = table->slots.try_emplace(last.name.view());
    if (!inserted) return fail(fmt::format("duplicate key `{}`", display_text(last.name.view())), last.span);
    Slot& slot = *claimed;

    skip_ws();
    if (peek() != '=') return fail_unexpected("`=` after a key");
    ++pos_;
    skip_ws();

    Value value;
    if (!parse_value(value, table->depth + 1)) return false;
    Origin origin = Origin::Leaf;
    if (value.kind == Kind::Table) origin = Origin::Inline;
    if (value.kind == Kind::Array) origin = Origin::StaticArray;
    slot.index = static_cast<std::uint32_t>(table->value->table.size());
    slot.origin = origin;
    slot.value = &append_entry(*table, last.name, std::move(value));
    path_.resize(path_size);
    return true;
}

bool Parser::parse_value(Value& out, int depth) {
    const char c = peek();
    if (c == '"' || c == '\'') {
        Text text;
        Span span;
        if (!parse_string(text, span, true)) return false;
        out = Value(Kind::String);
        out.string = std::move(text);
        out.span = span;
        return true;
    }
    if (c == '[' || c == '{') {
        if (depth > kMaxDepth) {
            return fail(fmt::format("arrays and tables nested more than {} levels deep", kMaxDepth),
                        Span{pos_, pos_ + 1});
        }
        return c == '[' ? parse_array(out, depth) : parse_inline_table(out, depth);
    }
    return parse_scalar_literal(out);
}

bool Parser::parse_array(Value& out, int depth) {
    out = Value(Kind::Array);
    const std::size_t start = pos_;
    ++pos_;
    while (true) {
        if (!skip_blank()) return false;
        if (peek() == ']') break;
        if (eof()) return fail("unterminated array", Span{start, start + 1});
        if (!parse_value(out.array.emplace_back(), depth + 1)) return false;
        if (!skip_blank()) return false;
        if (peek() == ',') {
            ++pos_;
            continue;
        }
        if (peek() == ']') break;
        if (eof()) return fail("unterminated array", Span{start, start + 1});
        return fail_unexpected("`,` or `]` in an array");
    }
    ++pos_;
    out.span = Span{start, pos_};
    // Written inline, the array is complete; nothing points into it yet.
    out.array.shrink_to_fit();
    return true;
}

bool Parser::parse_inline_table(Value& out, int depth) {
    out = Value(Kind::Table);
    const std::size_t start = pos_;
    ++pos_;
    if (inline_depth_ == inline_states_.size()) inline_states_.push_back(std::make_unique<TableState>());
    TableState& state = *inline_states_[inline_depth_];
    struct Level {
        std::size_t& depth;
        TableState& state;
        ~Level() {
            state.slots.clear();
            --depth;
        }
    } level{++inline_depth_, state};
    state.value = &out;
    state.depth = depth;
    while (true) {
        if (!skip_blank()) return false;
        if (peek() == '}') break;
        if (eof()) return fail("unterminated inline table", Span{start, start + 1});
        if (!parse_keyval(state)) return false;
        if (!skip_blank()) return false;
        if (peek() == ',') {
            ++pos_;
            continue;
        }
        if (peek() == '}') break;
        if (eof()) return fail("unterminated inline table", Span{start, start + 1});
        return fail_unexpected("`,` or `}` in an inline table");
    }
    ++pos_;
    out.span = Span{start, pos_};
    // Closed once written; only the local state pointed into its entries.
    out.table.shrink_to_fit();
    return true;
}

bool Parser::parse_escape(std::string& out) {
    const std::size_t start = pos_;
    ++pos_;  // the backslash
    const char c = peek();
    auto bad = [&] {
        const std::size_t n = eof() ? 0 : std::max<std::size_t>(1, unicode::sequence_length(text_, pos_));
        return fail("invalid escape sequence", Span{start, pos_ + n});
    };
    switch (c) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '\x1B'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'x':
        case 'u':
        case 'U': {
            const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            std::uint32_t cp = 0;
            for (std::size_t i = 1; i <= digits; ++i) {
                const char h = peek(i);
                if (!is_hex(h)) {
                    return fail(fmt::format("invalid escape sequence: `\\{}` needs {} hexadecimal digits",
                                            c, digits),
                                Span{start, pos_ + i});
                }
                // At most eight digits, so the value fits in 32 bits.
                cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                return fail("invalid escape sequence: not a Unicode scalar value",
                            Span{start, pos_ + 1 + digits});
            }
            unicode::append_utf8(out, cp);
            pos_ += digits;
            break;
        }
        default:
            return bad();
    }
    ++pos_;
    return true;
}

// Both kinds of string, single-line or multi-line. While the text read is
// the value byte for byte it stays a view of the input; the first escape,
// line-ending backslash or CRLF turns it into a copy being decoded.
bool Parser::parse_string(Text& out, Span& span, bool allow_multiline) {
    const std::size_t start = pos_;
    const char quote = peek();
    const bool basic = quote == '"';
    const bool multiline = allow_multiline && text_.substr(pos_, 3) == std::string(3, quote);
    pos_ += multiline ? 3 : 1;
    if (multiline) {
        // A line break right after the opening quotes is not part of the text.
        if (peek() == '\n') ++pos_;
        else if (peek() == '\r' && peek(1) == '\n') pos_ += 2;
    }
    const std::size_t content_start = pos_;
    std::size_t content_end = pos_;
    std::string decoded;
    bool copied = false;
    const auto copy = [&] {
        if (copied) return;
        decoded.assign(text_.substr(content_start, pos_ - content_start));
        copied = true;
    };
    const auto keep = [&](std::size_t from) {
        if (copied) decoded.append(text_.substr(from, pos_ - from));
    };
    const auto unterminated = [&] { return fail("unterminated string", Span{start, pos_}); };
    while (true) {
        if (eof()) return unterminated();
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == static_cast<unsigned char>(quote)) {
            if (!multiline) {
                content_end = pos_;
                ++pos_;
                break;
            }
            std::size_t n = 0;
            while (peek(n) == quote) ++n;
            if (n < 3) {
                const std::size_t from = pos_;
                pos_ += n;
                keep(from);
                continue;
            }
            if (n > 5) return fail("too many quotation marks at the end of a string", Span{pos_, pos_ + n});
            // Up to two quotes before the closing three belong to the text.
            const std::size_t from = pos_;
            pos_ += n - 3;
            keep(from);
            content_end = pos_;
            pos_ += 3;
            break;
        }
        if (basic && c == '\\') {
            copy();
            if (multiline) {
                // A backslash at the end of a line trims the line break and
                // all whitespace up to the next visible character.
                std::size_t ahead = 1;
                while (peek(ahead) == ' ' || peek(ahead) == '\t') ++ahead;
                if (peek(ahead) == '\n' || (peek(ahead) == '\r' && peek(ahead + 1) == '\n')) {
                    pos_ += ahead;
                    while (!eof() && (peek() == ' ' || peek() == '\t' || at_newline())) {
                        pos_ += peek() == '\r' ? 2 : 1;
                    }
                    continue;
                }
            }
            if (!parse_escape(decoded)) return false;
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (!multiline) return unterminated();
            if (c == '\r') {
                if (peek(1) != '\n') return fail_here("carriage return not followed by a line feed");
                copy();
                decoded += '\n';
                pos_ += 2;
                continue;
            }
            ++pos_;
            keep(pos_ - 1);
            continue;
        }
        if (is_forbidden_control(c)) {
            return fail_here(fmt::format("control character U+{:04X} {}", c,
                                         basic ? "must be escaped in a string" : "is not allowed in a literal string"));
        }
        const std::size_t run = pos_;
        while (!eof()) {
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b == static_cast<unsigned char>(quote) || (basic && b == '\\') || b == '\n' || b == '\r' ||
                is_forbidden_control(b))
                break;
            ++pos_;
        }
        keep(run);
    }
    out = copied ? Text::copy_of(decoded) : Text::view_of(text_.substr(content_start, content_end - content_start));
    span = Span{start, pos_};
    return true;
}

bool Parser::parse_scalar_literal(Value& out) {
    const std::size_t start = pos_;
    while (!eof() && is_literal_char(text_[pos_])) ++pos_;
    // A date followed by a space and a time is one local or offset date-time.
    if (pos_ - start == 10 && text_[start + 4] == '-' && peek() == ' ' && pos_ + 3 < text_.size() &&
        text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9' && text_[pos_ + 2] >= '0' &&
        text_[pos_ + 2] <= '9' && text_[pos_ + 3] == ':') {
        ++pos_;
        while (!eof() && is_literal_char(text_[pos_])) ++pos_;
    }
    const std::string_view literal = text_.substr(start, pos_ - start);
    const Span span{start, pos_};
    if (literal.empty()) {
        pos_ = start;
        return fail_unexpected("a value");
    }
    if (literal == "true" || literal == "false") {
        out = Value(Kind::Boolean);
        out.span = span;
        out.boolean = literal == "true";
        return true;
    }
    const auto digits = [&](std::size_t n) {
        return literal.size() > n &&
               std::all_of(literal.begin(), literal.begin() + static_cast<std::ptrdiff_t>(n),
                           [](char d) { return d >= '0' && d <= '9'; });
    };
    // A number never holds ':' and never has a '-' after four leading digits.
    const bool date_like = digits(4) && literal[4] == '-';
    const bool time_like = literal.size() >= 3 && literal[2] == ':';
    if (date_like || time_like) {
        if (auto ok = scalars::check_datetime(literal); !ok) return fail(std::move(ok.error()), span);
        out = Value(Kind::Datetime);
        out.span = span;
        out.string = Text::view_of(literal);
        return true;
    }
    const char first = literal[0];
    const bool number_like = (first >= '0' && first <= '9') || first == '+' || first == '-' ||
                             literal == "inf" || literal == "nan";
    if (!number_like) {
        return fail(fmt::format("expected a value, found {} (strings need quotation marks)",
                                scalars::quote_literal(literal)),
                    span);
    }
    auto number = scalars::parse_number(literal);
    if (!number) return fail(std::move(number.error()), span);
    if (number->is_float) {
        out = Value(Kind::Float);
        out.floating = number->floating;
    } else {
        out = Value(Kind::Integer);
        out.integer = number->integer;
    }
    out.span = span;
    return true;
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) { return Parser(text).run(); }
std::expected<Value, Error> parse(const char* text) { return Parser(text).run(); }

}  // namespace quill::toml
