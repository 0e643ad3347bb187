import QtQuick

// One filled vector icon: path data in a 24 x 24 box, scaled to this item.
// It is drawn once per path, colour, size and pixel ratio into an image that
// every icon alike shares, with smooth edges at any device pixel ratio.
Item {
    id: icon

    property string path
    property color color: "#ffffff"

    implicitWidth: 24
    implicitHeight: 24

    Image {
        objectName: "shape"

        readonly property real ratio: Screen.devicePixelRatio

        // The box rounded up to whole device pixels, so the image shows pixel
        // for pixel. The address names the ratio and sets no source size:
        // Qt would round that size times the ratio to a size of its own, and
        // the image would be stretched to fit.
        width: Math.ceil(icon.width * ratio) / ratio
        height: Math.ceil(icon.height * ratio) / ratio
        visible: icon.path !== "" && width > 0 && height > 0
        source: visible ? "image://tellvane-icon/" + icon.width + "x" + icon.height + "/" + ratio
                          + "/" + String(icon.color).substring(1) + "/"
                          + encodeURIComponent(icon.path)
                        : ""
        smooth: true
    }
}
