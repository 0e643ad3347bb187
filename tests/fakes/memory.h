#pragma once
// This process's memory as the kernel counts it.

#include <QByteArray>
#include <QFile>
#include <cstddef>
#include <string_view>

namespace tellvane_test {

// A figure of /proc/self/status in bytes, "VmHWM" the peak resident memory
// so far and "VmRSS" the present one; 0 when it cannot be read.
inline std::size_t process_memory(std::string_view figure) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(figure.data(), static_cast<qsizetype>(figure.size())) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').front().toULongLong() * 1024;
    return 0;
}

} // namespace tellvane_test
