import QtQuick

// One filled vector icon: path data in a 24 x 24 box, scaled to this item.
// It is drawn once per path, colour and size into an image that every icon
// alike shares, with smooth edges at any device pixel ratio.
Item {
    id: icon

    property string path
    property color color: "#ffffff"

    implicitWidth: 24
    implicitHeight: 24

    Image {
        objectName: "shape"
        // Whole pixels: the path is drawn at the box's own scale into them.
        width: Math.ceil(icon.width)
        height: Math.ceil(icon.height)
        visible: icon.path !== "" && width > 0 && height > 0
        sourceSize: Qt.size(width, height)
        source: visible ? "image://tellvane-icon/" + icon.width + "x" + icon.height + "/"
                          + String(icon.color).substring(1) + "/" + encodeURIComponent(icon.path)
                        : ""
        smooth: true
    }
}
