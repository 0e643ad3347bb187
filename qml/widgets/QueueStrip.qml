import QtQuick
import QtQuick.Layouts
import Tellvane

// A rose pill with an hourglass and one line on the callers who wait.
Rectangle {
    id: strip

    property string text

    readonly property color rose: "#fb7185"
    // Icon, spacing and text, centred between the two paddings.
    readonly property real group: 16 + 10 + label.implicitWidth

    implicitWidth: Math.ceil(14 + group + 16)
    implicitHeight: 40
    Layout.minimumWidth: implicitWidth
    Layout.preferredWidth: implicitWidth
    height: 40
    radius: 20
    color: Theme.with_alpha(rose, 0.12)
    border.width: 1
    border.color: Theme.with_alpha(rose, 0.35)

    Icon {
        id: hourglass
        objectName: "hourglass"
        x: 14 + Math.max(0, (strip.width - 30 - strip.group) / 2)
        y: 12
        width: 16
        height: 16
        path: Icons.hourglass
        color: strip.rose
    }

    Text {
        id: label
        objectName: "text"
        x: hourglass.x + 26
        y: 0
        // A strip narrower than its sentence ends it in an ellipsis.
        width: Math.max(0, strip.width - x - 16)
        height: 40
        text: strip.text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 13
        font.weight: 600
        color: strip.rose
    }
}
