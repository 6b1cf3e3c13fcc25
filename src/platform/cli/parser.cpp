/*
 * Parses a process's arguments into a chosen subcommand and its option values, or into an early
 * exit holding help, version or a usage error. parse first scans the top-level arguments for help,
 * version and "--" until a word names a subcommand. It then hands the rest to parse_subcommand,
 * which collects option values into Matches and checks duplicates, conflicts and required options.
 * Every usage error goes through usage_error, so each has the same layout and is sent to stderr
 * with status 2. The caller prints an early exit with finish.
 */
#include "platform/cli/parser.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/cli/colour.hpp"
#include "platform/cli/help.hpp"
#include "platform/cli/suggest.hpp"
#include "platform/text/display_text.hpp"
#include "platform/unicode/utf8.hpp"

namespace quill::cli {

namespace {

// Status of every usage error, including a bare invocation; help and version exit with 0.
constexpr int kUsageStatus = 2;

// Everything a report needs to know about where parsing stands.
struct Context {
    // The top-level definition; usage lines, help and subcommand suggestions are built against it
    // even while a subcommand is being parsed.
    const CommandSpec& program;
    // The file name shown in usage lines, as worked out by bin_name.
    std::string bin;
};

// Help is a successful exit on stdout. long_form is true for "--help" and the help subcommand,
// false for "-h".
EarlyExit help_exit(const Context& ctx, const CommandSpec& command, bool long_form) {
    return EarlyExit{0, Stream::Out, render_help(ctx.program, command, ctx.bin, long_form)};
}

// The common frame of a usage error: message, optional tip, usage, pointer to help.
EarlyExit usage_error(const StyledText& message, const std::optional<StyledText>& tip, const StyledText& usage) {
    // The text is left empty here and filled in by the lines below.
    EarlyExit e{kUsageStatus, Stream::Err, {}};
    e.text.styled(Style::Error, "error:").plain(" ").append(message).plain("\n");
    if (tip) e.text.plain("\n  ").styled(Style::Valid, "tip:").plain(" ").append(*tip).plain("\n");
    e.text.plain("\n").append(usage).plain("\n\n");
    e.text.plain("For more information, try '").styled(Style::Literal, "--help").plain("'.\n");
    return e;
}

std::optional<StyledText> similar_tip(std::string_view what, std::string_view prefix, std::string_view typed,
                                      const std::vector<std::string>& candidates) {
    // Candidates come back closest first. For example, "hlep" against "help" scores about 0.92 and
    // is offered.
    std::vector<std::string> close = similar_names(typed, candidates);
    if (close.empty()) return std::nullopt;
    StyledText tip;
    if (close.size() == 1) {
        tip.plain("a similar ").plain(what).plain(" exists: '");
        tip.styled(Style::Valid, std::string(prefix) + close.front()).plain("'");
        return tip;
    }
    // Only "argument" gets its plural; any other `what` is worded as subcommands.
    tip.plain("some similar ").plain(what == "argument" ? "arguments" : "subcommands").plain(" exist: ");
    for (std::size_t i = 0; i < close.size(); ++i) {
        if (i > 0) tip.plain(", ");
        tip.plain("'").styled(Style::Valid, std::string(prefix) + close[i]).plain("'");
    }
    return tip;
}

EarlyExit unexpected_argument(std::string_view shown, std::optional<StyledText> tip, const StyledText& usage) {
    StyledText msg;
    // display_text is applied because the shown argument is the user's raw input.
    msg.plain("unexpected argument '").styled(Style::Invalid, display_text(shown)).plain("' found");
    return usage_error(msg, tip, usage);
}

EarlyExit unrecognized_subcommand(const Context& ctx, std::string_view name) {
    std::vector<std::string> names;
    for (const CommandSpec& sub : ctx.program.subcommands) names.push_back(sub.name);
    // "help" is answered by parse itself and is not in the definition's subcommands, so it is
    // added to the candidates by hand.
    names.emplace_back("help");
    StyledText msg;
    msg.plain("unrecognized subcommand '").styled(Style::Invalid, display_text(name)).plain("'");
    return usage_error(msg, similar_tip("subcommand", "", name, names),
                       usage_line(ctx.program, ctx.program, ctx.bin));
}

// A lone "-" does not count as an option, so it can be taken as a value. "--" does count, so
// callers test for it first.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// The first character of a short-option cluster, whole even when it is not ASCII.
std::string_view first_char(std::string_view s) {
    if (s.empty()) return s;
    // lead_length gives the byte length of the sequence from its lead byte. The min keeps a
    // truncated sequence at the end inside `s`.
    return s.substr(0, std::min(unicode::lead_length(static_cast<unsigned char>(s.front())), s.size()));
}

std::optional<EarlyExit> parse_subcommand(const Context& ctx, const CommandSpec& command,
                                          std::span<const std::string> args, Matches& matches) {
    // Built once and shared by every error this subcommand reports.
    const StyledText usage = usage_line(ctx.program, command, ctx.bin);
    // Options accepted so far, in the order given; the conflict check walks them in that order.
    std::vector<const OptionSpec*> given;

    auto accept = [&](const OptionSpec& option, std::string value) -> std::optional<EarlyExit> {
        // Values are keyed by option id, so a second occurrence is refused rather than overwriting
        // the first.
        if (matches.values.contains(option.id)) {
            StyledText msg;
            msg.plain("the argument '").append(option_display(option)).plain("' cannot be used multiple times");
            return usage_error(msg, std::nullopt, usage);
        }
        // Only Text values must be UTF-8; Path values keep their bytes as given.
        if (option.kind == ValueKind::Text && !unicode::is_valid_utf8(value)) {
            StyledText msg;
            msg.plain("invalid UTF-8 was detected in one or more arguments");
            return usage_error(msg, std::nullopt, usage);
        }
        // Reached with "--out=" or "-o=": an explicitly empty path is treated as no value at all.
        if (option.kind == ValueKind::Path && value.empty()) {
            StyledText msg;
            msg.plain("a value is required for '").append(option_display(option)).plain("' but none was supplied");
            return usage_error(msg, std::nullopt, usage);
        }
        matches.values.emplace(option.id, std::move(value));
        given.push_back(&option);
        return std::nullopt;
    };
    auto missing_value = [&](const OptionSpec& option) {
        StyledText msg;
        msg.plain("a value is required for '").append(option_display(option)).plain("' but none was supplied");
        return usage_error(msg, std::nullopt, usage);
    };

    // Each argument is handled in one pass. A value taken from the next argument advances `i` past
    // it.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--") {
            // Nothing here takes positional arguments.
            if (i + 1 < args.size()) return unexpected_argument(args[i + 1], std::nullopt, usage);
            break;
        }
        if (arg.starts_with("--")) {
            std::string_view body = arg.substr(2);
            std::size_t eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            // Only a bare "--help" exits. "--help=x" falls through to the lookup and is rejected
            // unless an option is named help.
            if (name == "help" && eq == std::string_view::npos) return help_exit(ctx, command, true);
            auto found = std::find_if(command.options.begin(), command.options.end(),
                                      [&](const OptionSpec& o) { return o.long_name == name; });
            if (found == command.options.end()) {
                std::vector<std::string> longs;
                for (const OptionSpec& o : command.options) longs.push_back(o.long_name);
                longs.emplace_back("help");
                // The suggestions include "help" alongside the command's long names.
                return unexpected_argument(std::string("--").append(name),
                                           similar_tip("argument", "--", name, longs), usage);
            }
            std::string value;
            // The value comes from "--name=value" when there is an '=', otherwise from the next
            // argument when that is not option-like. "--out -" takes "-" as the value.
            if (eq != std::string_view::npos) {
                value = std::string(body.substr(eq + 1));
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                value = args[++i];
            } else {
                return missing_value(*found);
            }
            if (auto failed = accept(*found, std::move(value))) return failed;
            continue;
        }
        if (looks_like_option(arg)) {
            std::string_view letter = first_char(arg.substr(1));
            // Only exactly "-h" shows help. "-hx" is looked up as a short option named 'h'.
            if (arg == "-h") return help_exit(ctx, command, false);
            auto found = std::find_if(command.options.begin(), command.options.end(), [&](const OptionSpec& o) {
                // A non-ASCII first character is longer than one byte and so never matches a short
                // name.
                return o.short_name != '\0' && letter.size() == 1 && o.short_name == letter.front();
            });
            if (found == command.options.end())
                return unexpected_argument(std::string("-").append(letter), std::nullopt, usage);
            // Offset 2 is the byte after the letter; reaching here means the letter matched and is
            // one byte long.
            std::string_view rest = arg.substr(2);
            std::string value;
            if (!rest.empty()) {
                // "-lrust" and "-l=rust" both carry the value in the same argument.
                value = std::string(rest.starts_with('=') ? rest.substr(1) : rest);
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                value = args[++i];
            } else {
                return missing_value(*found);
            }
            if (auto failed = accept(*found, std::move(value))) return failed;
            continue;
        }
        // A bare word: subcommands take no positional arguments.
        return unexpected_argument(arg, std::nullopt, usage);
    }

    // Conflicts are checked only after every argument is read, so the order on the command line
    // doesn't matter. The first conflicting pair found is reported.
    for (const OptionSpec* option : given) {
        for (const std::string& other_id : option->conflicts_with) {
            auto other = std::find_if(command.options.begin(), command.options.end(),
                                      [&](const OptionSpec& o) { return o.id == other_id; });
            // A conflicts_with id that names no option of this command is ignored.
            if (other == command.options.end() || !matches.values.contains(other_id)) continue;
            StyledText msg;
            msg.plain("the argument '").append(option_display(*option)).plain("' cannot be used with '");
            msg.append(option_display(*other)).plain("'");
            return usage_error(msg, std::nullopt, usage);
        }
    }

    // Every missing required option is listed on its own indented line, in definition order.
    StyledText missing;
    bool any_missing = false;
    for (const OptionSpec& o : command.options) {
        if (!o.required || matches.values.contains(o.id)) continue;
        missing.plain("\n  ").append(option_display(o));
        any_missing = true;
    }
    if (any_missing) {
        StyledText msg;
        msg.plain("the following required arguments were not provided:").append(missing);
        return usage_error(msg, std::nullopt, usage);
    }
    return std::nullopt;
}

// `help [COMMAND]...`: the help of the program or of the named subcommand.
EarlyExit parse_help_subcommand(const Context& ctx, std::span<const std::string> names) {
    // A bare "help" gives the program's long help.
    if (names.empty()) return help_exit(ctx, ctx.program, true);
    const std::string& name = names.front();
    if (looks_like_option(name)) return unexpected_argument(name, std::nullopt, help_subcommand_usage_line(ctx.bin));
    if (name == "help") {
        // "help help" shows the help subcommand's own help; "help help x" reports x as
        // unrecognized.
        if (names.size() > 1) return unrecognized_subcommand(ctx, names[1]);
        return EarlyExit{0, Stream::Out, render_help_subcommand_help(ctx.bin)};
    }
    auto found = std::find_if(ctx.program.subcommands.begin(), ctx.program.subcommands.end(),
                              [&](const CommandSpec& c) { return c.name == name; });
    if (found == ctx.program.subcommands.end()) return unrecognized_subcommand(ctx, name);
    // The subcommands have no subcommands of their own.
    if (names.size() > 1) return unrecognized_subcommand(ctx, names[1]);
    // For example, "help build" shows the long help of "build", while "help build x" is refused
    // above with x reported.
    return help_exit(ctx, *found, true);
}

// For example, "/usr/bin/quill" gives "quill". An empty args list, or a path ending in '/' such as
// "dir/", falls back to the definition's name.
std::string bin_name(const CommandSpec& program, std::span<const std::string> args) {
    if (args.empty()) return program.name;
    std::string_view path = args.front();
    std::size_t slash = path.find_last_of('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return file.empty() ? program.name : display_text(file);
}

}  // namespace

std::optional<std::string> Matches::get(std::string_view id) const {
    // The map is ordered on std::string, so the key is built as one before the lookup.
    auto it = values.find(std::string(id));
    if (it == values.end()) return std::nullopt;
    return it->second;
}

ParseOutcome parse(const CommandSpec& program, std::span<const std::string> args) {
    Context ctx{program, bin_name(program, args)};
    // Called bare: show what the program can do, but as a usage error.
    if (args.size() <= 1)
        return EarlyExit{kUsageStatus, Stream::Err, render_help(program, program, ctx.bin, false)};

    // Usage for top-level errors names the program alone, not a subcommand.
    const StyledText usage = usage_line(program, program, ctx.bin);
    // Scanning starts after args[0] and stops at the first word, which must name a subcommand.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "-h") return help_exit(ctx, program, false);
        if (arg == "--help") return help_exit(ctx, program, true);
        // Version flags are recognised only when the definition has a version; otherwise they fall
        // through to the error branches.
        if (!program.version.empty() && (arg == "-V" || arg == "--version"))
            return EarlyExit{0, Stream::Out, render_version(program)};
        if (arg == "--") {
            // "--" followed by anything is an error, since nothing takes positional arguments.
            if (i + 1 < args.size()) return unexpected_argument(args[i + 1], std::nullopt, usage);
            break;
        }
        if (arg.starts_with("--")) {
            // The name is taken up to any '='. When there is none, find returns npos and substr
            // takes the rest.
            std::string_view name = arg.substr(2, arg.substr(2).find('='));
            std::vector<std::string> longs{"help"};
            if (!program.version.empty()) longs.emplace_back("version");
            return unexpected_argument(std::string("--").append(name), similar_tip("argument", "--", name, longs),
                                       usage);
        }
        // Any short option other than "-h" or "-V" is reported by its first character alone.
        if (looks_like_option(arg))
            return unexpected_argument(std::string("-").append(first_char(arg.substr(1))), std::nullopt, usage);

        // Everything after "help" is treated as subcommand names.
        if (arg == "help") return parse_help_subcommand(ctx, args.subspan(i + 1));
        auto found = std::find_if(program.subcommands.begin(), program.subcommands.end(),
                                  [&](const CommandSpec& c) { return c.name == arg; });
        if (found == program.subcommands.end()) return unrecognized_subcommand(ctx, arg);
        Matches matches;
        matches.subcommand = found->name;
        // The arguments after the subcommand's name go to it, so "quill build -h" shows the help
        // of build.
        if (auto exit = parse_subcommand(ctx, *found, args.subspan(i + 1), matches)) return std::move(*exit);
        return matches;
    }

    // Only "--" or nothing usable: a subcommand is still required.
    StyledText msg;
    // Reached only when "--" is the last argument, because every other branch of the loop returns.
    msg.plain("'").styled(Style::Invalid, ctx.bin).plain("' requires a subcommand but one was not provided\n  [subcommands: ");
    for (const CommandSpec& sub : program.subcommands) msg.styled(Style::Valid, sub.name).plain(", ");
    msg.styled(Style::Valid, "help").plain("]");
    return usage_error(msg, std::nullopt, usage);
}

// Colour is decided per stream, so stdout may be coloured while stderr is not. The flush gets the
// text out before the caller ends the process.
int finish(const EarlyExit& exit) {
    std::FILE* stream = exit.stream == Stream::Out ? stdout : stderr;
    std::string text = exit.text.render(use_colour_for_fd(::fileno(stream)));
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return exit.status;
}

}  // namespace quill::cli
