#pragma once
// The mark of a sign-out that could not remove the vault record yet: which
// device of which engine, so the record is removed, never used, later.

#include "error.h"
#include "json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace owed_sign_out {

struct Marker {
    std::string engine_url;
    std::string device_id;
    bool operator==(const Marker&) const = default;
};

// The program's own state folder: "tellvane" in XDG_STATE_HOME when it is an
// absolute path, else in ~/.local/state.
std::filesystem::path folder();

// The marker in `folder`; none when there is none or it does not read.
std::optional<Marker> read(const std::filesystem::path& folder);
// Writes it whole or not at all.
Status write(const std::filesystem::path& folder, const Marker& marker);
void remove(const std::filesystem::path& folder);

Status read_value(const json::Value& v, Marker& out);

} // namespace owed_sign_out
