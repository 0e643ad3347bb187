#pragma once
// Stands in for the tray icon in desk and session tests: keeps every status
// report, in order. Safe to call from any thread.

#include "tray.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tellvane_test {

class RecordingTray final : public tray::StatusSink {
public:
    struct Report {
        std::string status;
        bool connected = false;

        bool operator==(const Report&) const = default;
    };

    void set_status(std::string_view status, bool connected) override;

    std::vector<Report> reports() const;
    // What the tray would show after the last report.
    std::optional<tray::Look> shown() const;

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

} // namespace tellvane_test
