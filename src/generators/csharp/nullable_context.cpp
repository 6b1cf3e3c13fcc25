// The nullable context every generated C# file opens for itself.
#include "generators/csharp/csharp_generator.hpp"

namespace quill {

void csharp_open_nullable_context(std::vector<GeneratedFile>& files, std::size_t first) {
    for (std::size_t i = first; i < files.size(); ++i) {
        GeneratedFile& file = files[i];
        if (!file.path.ends_with(".cs")) continue;
        std::string& text = file.content;
        // Past the header: its comment lines and the blank line after them.
        std::size_t at = 0;
        while (text.compare(at, 2, "//") == 0) {
            const std::size_t end = text.find('\n', at);
            at = end == std::string::npos ? text.size() : end + 1;
        }
        if (text.compare(at, 1, "\n") == 0) ++at;
        text.insert(at, "#nullable enable\n\n");
    }
}

}  // namespace quill
