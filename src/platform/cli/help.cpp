/*
 * Builds help, usage and version text for a CommandSpec as StyledText. Each section is a list of
 * rows, each holding a styled spec, its width in columns and its help text; render_rows aligns the
 * help column from those widths. The program and its subcommands are told apart by address
 * (&command == &program), so callers must pass the program object itself and not a copy. The long
 * form is used only when a command has long_about text; it also puts each option's help on its own
 * line.
 */
#include "platform/cli/help.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quill::cli {

namespace {

struct Row {
    StyledText spec;
    std::size_t width = 0;  // the specs are ASCII: bytes are columns
    std::string help;
};

bool has_long_help(const CommandSpec& command) { return !command.long_about.empty(); }

std::string help_flag_text(const CommandSpec& command, bool long_form) {
    // Without long_about text, -h and --help print the same output, so the flag text mentions no
    // other form.
    if (!has_long_help(command)) return "Print help";
    return long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
}

Row flag_row(char short_name, std::string_view long_name, std::string help) {
    Row row;
    std::string spec = std::string("-") + short_name + ", ";
    row.spec.styled(Style::Literal, "-").styled(Style::Literal, std::string(1, short_name)).plain(", ");
    row.spec.styled(Style::Literal, "--").styled(Style::Literal, long_name);
    // For 'h' and "help", "-h, " is 4 bytes, "--" is 2 and "help" is 4, giving a width of 10.
    row.width = spec.size() + 2 + long_name.size();
    row.help = std::move(help);
    return row;
}

Row option_row(const OptionSpec& option) {
    Row row;
    if (option.short_name != '\0') {
        row.spec.styled(Style::Literal, std::string("-") + option.short_name).plain(", ");
    } else {
        row.spec.plain("    ");
    }
    row.spec.append(option_display(option));
    row.width = 4 + 2 + option.long_name.size() + 3 + option.value_name.size();
    row.help = option.help;
    return row;
}

// In aligned mode, each help text starts two columns after the widest spec: with a longest width
// of 15, a row of width 10 gets 7 spaces. In next-line mode the widths are ignored, each help goes
// on its own line indented ten spaces, and a blank line separates rows but does not follow the
// last one.
void render_rows(StyledText& out, const std::vector<Row>& rows, bool next_line) {
    std::size_t longest = 0;
    for (const Row& r : rows) longest = std::max(longest, r.width);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        out.plain("  ").append(r.spec);
        if (next_line) {
            out.plain("\n          ").plain(r.help).plain("\n");
            if (i + 1 < rows.size()) out.plain("\n");
        } else {
            out.plain(std::string(longest - r.width + 2, ' ')).plain(r.help).plain("\n");
        }
    }
}

std::vector<Row> option_rows(const CommandSpec& program, const CommandSpec& command, bool long_form) {
    std::vector<Row> rows;
    for (const OptionSpec& o : command.options) rows.push_back(option_row(o));
    rows.push_back(flag_row('h', "help", help_flag_text(command, long_form)));
    // The version flag appears only in the program's own help, and only when a version string is
    // set.
    if (&command == &program && !program.version.empty()) rows.push_back(flag_row('V', "version", "Print version"));
    return rows;
}

}  // namespace

StyledText option_display(const OptionSpec& option) {
    StyledText t;
    t.styled(Style::Literal, "--" + option.long_name).plain(" ").styled(Style::Placeholder,
                                                                        "<" + option.value_name + ">");
    return t;
}

StyledText usage_line(const CommandSpec& program, const CommandSpec& command, std::string_view bin) {
    StyledText t;
    t.styled(Style::Header, "Usage:").plain(" ");
    if (&command == &program) {
        t.styled(Style::Literal, bin);
        if (!program.subcommands.empty()) t.plain(" ").styled(Style::Placeholder, "<COMMAND>");
        return t;
    }
    t.styled(Style::Literal, std::string(bin) + " " + command.name);
    // [OPTIONS] is shown only when at least one option is optional, while each required option is
    // written out in full after it.
    bool any_optional = std::any_of(command.options.begin(), command.options.end(),
                                    [](const OptionSpec& o) { return !o.required; });
    if (any_optional) t.plain(" ").styled(Style::Placeholder, "[OPTIONS]");
    for (const OptionSpec& o : command.options)
        if (o.required) t.plain(" ").append(option_display(o));
    return t;
}

StyledText help_subcommand_usage_line(std::string_view bin) {
    StyledText t;
    t.styled(Style::Header, "Usage:").plain(" ").styled(Style::Literal, std::string(bin) + " help");
    t.plain(" ").styled(Style::Placeholder, "[COMMAND]...");
    return t;
}

StyledText render_help(const CommandSpec& program, const CommandSpec& command, std::string_view bin,
                       bool long_form) {
    bool use_long = long_form && has_long_help(command);
    StyledText out;
    out.plain(use_long ? command.long_about : command.about).plain("\n\n");
    out.append(usage_line(program, command, bin)).plain("\n\n");

    // The commands list adds a help row after the declared subcommands, with a fixed width of 4 to
    // match the length of "help".
    if (&command == &program && !program.subcommands.empty()) {
        std::vector<Row> commands;
        for (const CommandSpec& sub : program.subcommands) {
            Row r;
            r.spec.styled(Style::Literal, sub.name);
            r.width = sub.name.size();
            r.help = sub.about;
            commands.push_back(std::move(r));
        }
        Row help_row;
        help_row.spec.styled(Style::Literal, "help");
        help_row.width = 4;
        help_row.help = std::string(kHelpSubcommandAbout);
        commands.push_back(std::move(help_row));
        out.styled(Style::Header, "Commands:").plain("\n");
        render_rows(out, commands, false);
        out.plain("\n");
    }

    out.styled(Style::Header, "Options:").plain("\n");
    // use_long, not long_form, picks the layout, so --help on a command without long_about keeps
    // the aligned layout.
    render_rows(out, option_rows(program, command, long_form), use_long);
    return out;
}

StyledText render_help_subcommand_help(std::string_view bin) {
    StyledText out;
    out.plain(kHelpSubcommandAbout).plain("\n\n");
    out.append(help_subcommand_usage_line(bin)).plain("\n\n");
    out.styled(Style::Header, "Arguments:").plain("\n");
    out.plain("  ").styled(Style::Placeholder, "[COMMAND]...").plain("  ").plain(kHelpSubcommandArgHelp).plain("\n");
    return out;
}

StyledText render_version(const CommandSpec& program) {
    StyledText out;
    out.plain(program.name).plain(" ").plain(program.version).plain("\n");
    return out;
}

}  // namespace quill::cli
