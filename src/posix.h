#pragma once
// Small helpers over the C library's file-descriptor calls.

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace posix {

// Hands all of `bytes` to `write_some`, a call like write(2) that takes some
// of them and says how many (or -1 with errno), again after an interruption.
// Gives 0 once all are taken, else the errno of the call that failed; a call
// that takes none fails with EIO.
template <class WriteSome> int write_all(std::string_view bytes, WriteSome write_some) {
    while (!bytes.empty()) {
        const ssize_t n = write_some(bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The same with write(2) to `fd`.
inline int write_all(int fd, std::string_view bytes) {
    return write_all(bytes,
                     [fd](const char* data, std::size_t size) { return ::write(fd, data, size); });
}

} // namespace posix
