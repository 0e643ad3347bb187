#pragma once
// The tray icon: a status-notifier item with its menu on the session bus,
// showing the program's logo with a dot in the agent's status colour. Only
// set_status may be called off the UI thread.
//
// Its parts, in src/tray/: look.cpp the status table, icon.cpp the picture,
// wire.h the D-Bus names and types, item.h the item, menu.h the menu and its
// entries, tray.cpp the built tray, its clicks and the visibility probe.

#include "async.h"
#include "desk.h"
#include "ui.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tray {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

// The label and dot colour that the tray shows for a status.
struct Look {
    std::string label;
    Rgb colour;

    bool operator==(const Look&) const = default;
};

// The status table. Words are compared exactly, letter case included.
Look look(std::string_view status, bool connected);

// What the desk and the session report the agent's status through.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void set_status(std::string_view status, bool connected) = 0;
};

// Reports to this process's tray icon (tray::set_status).
class TrayStatus final : public StatusSink {
public:
    void set_status(std::string_view status, bool connected) override;
};

// Icon images: ICON_SIZE x ICON_SIZE pixels of red, green, blue and alpha
// bytes, straight alpha, rows from the top.
inline constexpr int ICON_SIZE = 64;
using Image = std::vector<std::uint8_t>;

// The logo, with the status dot when a colour is given.
Image icon(std::optional<Rgb> colour);

// One premultiplied RGBA pixel in straight alpha.
std::array<std::uint8_t, 4> unpremultiply(std::array<std::uint8_t, 4> pixel);

// An icon image as a status-notifier item carries it: ARGB32, network byte order.
std::vector<std::uint8_t> to_argb32(const Image& rgba);

// Posts the building of the tray to the UI event loop; call once. The menu
// sends its commands on the command channel and brings the window up through
// ui. The tray keeps the sender for as long as the application object lives.
void start(Ui ui, async::Sender<desk::Command> commands);

// Picks the label and colour and posts them to the tray. Any thread; nothing
// happens when no event loop exists. Requests before the tray is built wait,
// and only the last of them shows once it is.
void set_status(std::string_view status, bool connected);

// UI thread: whether a tray host shows status-notifier items. Blocks for at
// most 500 ms; false at once when there is no tray icon.
bool visible();

// The probe behind visible: asks the session bus whether a status-notifier
// host is registered. Blocking; false after any error.
bool desktop_has_tray();

} // namespace tray
