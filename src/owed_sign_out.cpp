/*
 * Keeps a small JSON marker, "sign-out-owed.json", naming an engine URL and a device id, in the
 * program's state folder. read gives none both when the file is missing and when its content does
 * not parse into a Marker. write makes the folder first, then hands the JSON text to
 * desktop_entry::write_file. read_value maps the two required JSON members onto a Marker.
 */
#include "owed_sign_out.h"

#include "autostart.h"
#include "desktop_entry.h"
#include "utf8.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace owed_sign_out {
namespace {

QString file_in(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / "sign-out-owed.json").string());
}

} // namespace

std::filesystem::path folder() {
    // A relative XDG_STATE_HOME is ignored.
    if (auto state = utf8::env("XDG_STATE_HOME"); state && state->starts_with('/'))
        return std::filesystem::path(*state) / "tellvane";
    // With no home folder known, this becomes "/.local/state/tellvane".
    return std::filesystem::path(autostart::home_folder().value_or("/")) / ".local/state/tellvane";
}

std::optional<Marker> read(const std::filesystem::path& folder) {
    QFile file(file_in(folder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    auto marker = json::from_text<Marker>(std::string_view(bytes.constData(), bytes.size()));
    if (!marker)
        return std::nullopt;
    return std::move(*marker);
}

Status write(const std::filesystem::path& folder, const Marker& marker) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QString::fromStdString(folder.string())))
        return Error("could not make the folder " + folder.string());
    return desktop_entry::write_file(file_in(folder).toStdString(),
                                     json::write_ordered(json::Value::object({
                                         {"engine_url", marker.engine_url},
                                         {"device_id", marker.device_id},
                                     })));
}

void remove(const std::filesystem::path& folder) {
    // The result is ignored, so removing a missing marker is not an error.
    QFile::remove(file_in(folder));
}

Status read_value(const json::Value& v, Marker& out) {
    // Both members are required, so a JSON object lacking either fails the read.
    return json::Fields(v, "Marker")
        .required("engine_url", out.engine_url)
        .required("device_id", out.device_id)
        .status();
}

} // namespace owed_sign_out
