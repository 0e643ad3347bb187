/*
 * Maps an agent status word and the connection state to the label and dot colour the tray shows.
 */
#include "tray.h"

namespace tray {

namespace {

constexpr Rgb GREY{107, 114, 128};
constexpr Rgb GREEN{52, 211, 153};
constexpr Rgb BLUE{96, 165, 250};
constexpr Rgb AMBER{251, 191, 36};

} // namespace

Look look(std::string_view status, bool connected) {
    // Being disconnected outranks any status word. Unknown words, the empty one included, fall
    // through to Offline.
    if (!connected)
        return {"Connecting…", GREY};
    if (status == "AVAILABLE")
        return {"Available", GREEN};
    if (status == "BUSY" || status == "RINGING")
        return {"On a call", BLUE};
    if (status == "AWAY")
        return {"Away", AMBER};
    if (status == "WRAP_UP")
        return {"Wrapping up", AMBER};
    return {"Offline", GREY};
}

} // namespace tray
