import QtQuick
import QtQuick.Controls.Basic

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

    ScrollBar.vertical: ScrollBar {
        objectName: "scroll_bar"
        policy: scroll.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }
}
