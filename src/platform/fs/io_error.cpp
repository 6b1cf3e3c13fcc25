#include "platform/fs/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quill {

IoError IoError::from_errno(int err) {
    char buf[256];
    // GNU strerror_r returns the message pointer, which may not be buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return IoError{msg, err};
}

std::string IoError::display() const {
    if (os_code) return fmt::format("{} (os error {})", message, *os_code);
    return message;
}

}  // namespace quill
