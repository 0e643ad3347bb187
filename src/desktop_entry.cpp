#include "desktop_entry.h"

#include "utf8.h"

#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop_entry {
namespace {

Error system_error(int code) {
    return Error(std::strerror(code));
}

} // namespace

std::optional<std::string> program_path() {
    if (const char* image = std::getenv("APPIMAGE"))
        return std::string(image);
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || std::size_t(n) >= buf.size())
        return std::nullopt;
    buf.resize(std::size_t(n));
    return buf;
}

Result<std::string> display_path(std::string_view raw) {
    for (const char c : raw)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Error("the program path holds a control character");
    return utf8::lossy(raw);
}

std::string quoted_argument(std::string_view arg) {
    // Inside quotes ", `, $ and \ take a backslash; the string value then
    // escapes every backslash once more.
    std::string out = "\"";
    for (const char c : arg) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            out += "\\\\";
            out += c;
            break;
        case '\\':
            out += "\\\\\\\\";
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string argument(std::string_view arg) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    if (arg.empty() || arg.find_first_of(reserved) != std::string_view::npos)
        return quoted_argument(arg);
    std::string out;
    for (const char c : arg) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

Status make_folders(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0777) == 0 || errno == EEXIST)
            continue;
        return system_error(errno);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return system_error(errno);
    if (!S_ISDIR(st.st_mode))
        return system_error(ENOTDIR);
    return {};
}

Status write_file(const std::string& path, std::string_view content) {
    // A temporary file in the same folder, renamed over the entry once it is
    // written whole: a full disk or a crash leaves the old entry or none,
    // never a cut one.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return Error(file.errorString().toStdString());
    // The toolkit's commit can keep a file whose buffered bytes never reached
    // the disk, so the flush is checked first and a failed one keeps nothing.
    if (file.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !file.flush()) {
        const std::string why = file.errorString().toStdString();
        file.cancelWriting();
        return Error(why);
    }
    if (!file.commit())
        return Error(file.errorString().toStdString());
    return {};
}

std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

} // namespace desktop_entry
