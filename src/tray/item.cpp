/*
 * Holds the item's picture and tooltip, and signals the host each time either one is replaced.
 */
#include "tray/item.h"

namespace tray {

namespace {

bus::Pixmaps pixmaps_of(const Image& rgba) {
    auto argb = to_argb32(rgba);
    return {bus::Pixmap{ICON_SIZE, ICON_SIZE,
                        QByteArray(reinterpret_cast<const char*>(argb.data()),
                                   static_cast<qsizetype>(argb.size()))}};
}

} // namespace

Status ItemAdaptor::set_icon(const Image& rgba) {
    // The image must be 64 x 64 x 4 = 16384 bytes. Any other size is refused, and the shown
    // picture stays as it was with no NewIcon sent.
    if (rgba.size() != static_cast<std::size_t>(ICON_SIZE * ICON_SIZE * 4))
        return Error("the icon image has the wrong size");
    pixmaps_ = pixmaps_of(rgba);
    Q_EMIT NewIcon();
    return {};
}

void ItemAdaptor::set_tooltip(QString text) {
    tooltip_ = std::move(text);
    Q_EMIT NewToolTip();
}

} // namespace tray
