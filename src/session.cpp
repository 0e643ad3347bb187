#include "session.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdlib>
#include <optional>

namespace session {

namespace {

// An environment variable's value; none when unset or not UTF-8.
std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    const QByteArray bytes(value);
    if (!bytes.isValidUtf8())
        return std::nullopt;
    return bytes.toStdString();
}

// The file's text with white space trimmed; none when unreadable or not UTF-8.
std::optional<std::string> trimmed_file(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || !bytes.isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(bytes).trimmed().toStdString();
}

void strip_prefixes(std::string_view& text, std::string_view prefix) {
    while (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
}

} // namespace

std::string device_name(const std::filesystem::path& hostname_file) {
    std::optional<std::string> name = utf8_env("COMPUTERNAME");
    if (!name)
        name = utf8_env("HOSTNAME");
    if (!name)
        name = trimmed_file(hostname_file);
    return "Tellvane on " + name.value_or("this computer");
}

std::string host_text(std::string_view engine_url) {
    strip_prefixes(engine_url, "https://");
    strip_prefixes(engine_url, "http://");
    return std::string(engine_url);
}

std::string code_digits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    return digits;
}

} // namespace session
