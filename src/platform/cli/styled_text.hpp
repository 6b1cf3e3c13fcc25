// Text made of styled runs, rendered with or without terminal colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::cli {

enum class Style : std::uint8_t {
    Plain,
    Header,       // section headings: "Usage:", "Options:"
    Literal,      // what the user types: command and option names
    Placeholder,  // value names: "<OUT>"
    Error,        // the "error:" label
    Valid,        // suggestions and the "tip:" label
    Invalid,      // the offending argument
};

class StyledText {
public:
    StyledText& plain(std::string_view text) { return styled(Style::Plain, text); }
    StyledText& styled(Style style, std::string_view text);
    StyledText& append(const StyledText& other);

    // With `colour` false the runs are joined as they are.
    std::string render(bool colour) const;

private:
    std::vector<std::pair<Style, std::string>> runs_;
};

}  // namespace quill::cli
