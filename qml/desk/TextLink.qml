import QtQuick
import Tellvane

// A footer link: quiet at rest, lighter under the pointer, a click on the
// text itself raises `clicked`.
PlainText {
    id: link

    signal clicked

    readonly property bool hovered: touch.containsMouse

    size: Theme.footer_link.size
    color: hovered ? Theme.footer_link.hovered : Theme.footer_link.color
    verticalAlignment: Text.AlignVCenter

    Touch {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: link.clicked()
    }
}
