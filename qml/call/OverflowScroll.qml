import QtQuick
import Tellvane

// Holds a screen's column. It scrolls only while the column is taller than
// the window; otherwise it stays put and takes no input of its own.
Flickable {
    id: scroll

    readonly property bool overflows: contentHeight > height

    contentWidth: width
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    interactive: overflows
    onContentHeightChanged: returnToBounds()
    onHeightChanged: returnToBounds()

    // On the view itself, not on the content that scrolls.
    ScrollLine {
        objectName: "scroll_bar"
        parent: scroll
        view: scroll
        x: scroll.width - width
        height: scroll.height
        visible: scroll.overflows
    }
}
