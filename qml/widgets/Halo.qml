import QtQuick
import Tellvane

// The soft glow around a round-cornered box the size of this item, as the
// box blurred outward by glowRadius would look: it reaches glowRadius +
// cornerRadius beyond the box on each side. It is an image drawn once per
// box, radius and colour (halo_images.h); a radius on the move is drawn at
// each whole pixel it passes.
Item {
    id: halo

    property real glowRadius: 0
    property real cornerRadius: glowRadius
    property color color: "white"

    readonly property int drawn_radius: Math.round(glowRadius)
    // No rounder than the box allows.
    readonly property int corner: Math.round(Math.max(0, Math.min(cornerRadius,
                                                                  Math.min(width, height) / 2
                                                                  + drawn_radius)))
    readonly property real reach: drawn_radius + corner

    Image {
        objectName: "halo_image"
        x: -halo.reach
        y: -halo.reach
        width: halo.width + 2 * halo.reach
        height: halo.height + 2 * halo.reach
        // The glow rises smoothly enough to be drawn at half size.
        sourceSize: Qt.size(Math.ceil(width / 2), Math.ceil(height / 2))
        smooth: true
        // Held only while shown: a screen let go takes its glows with it,
        // and a radius on the move leaves no images behind.
        cache: false
        source: halo.width > 0 && halo.height > 0
                ? "image://tellvane-halo/" + halo.width + "x" + halo.height + "/" + halo.drawn_radius
                  + "/" + halo.corner + "/" + String(halo.color).substring(1)
                : ""
    }
}
