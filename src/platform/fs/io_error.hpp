// The error value of the file operations: what the system reported, or the
// tool's own reason where the system reported nothing (a file too large, a
// link refused). The error values of the layers above carry it as it is.
#pragma once

#include <optional>
#include <string>

namespace quill {

// An operating-system error as a file operation reported it.
struct IoError {
    std::string message;              // the system's description
    std::optional<int> os_code;       // printed as " (os error N)" when present

    static IoError from_errno(int err);
    std::string display() const;
};

}  // namespace quill
