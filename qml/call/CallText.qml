import QtQuick
import Tellvane

// One line of text on the call screens. A centred line that is wider than
// its box starts at the box's left edge instead.
PlainText {
    property bool centred: false

    size: 14
    horizontalAlignment: centred && (wrapMode !== Text.NoWrap || implicitWidth <= width)
                         ? Text.AlignHCenter : Text.AlignLeft
}
