/*
 * Records every status sent to the tray, under one mutex. reports() returns a copy of all of them,
 * and shown() runs only the latest one through tray::look, giving nothing before any report.
 */
#include "fakes/recording_tray.h"

namespace tellvane_test {

void RecordingTray::set_status(std::string_view status, bool connected) {
    std::lock_guard lock(mutex_);
    reports_.push_back({std::string(status), connected});
}

std::vector<RecordingTray::Report> RecordingTray::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::optional<tray::Look> RecordingTray::shown() const {
    std::lock_guard lock(mutex_);
    if (reports_.empty())
        return std::nullopt;
    return tray::look(reports_.back().status, reports_.back().connected);
}

} // namespace tellvane_test
