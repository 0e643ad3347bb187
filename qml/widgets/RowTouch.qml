import QtQuick

// The click area of a list row's button. The desk's lists change their rows
// in place, so the row under a held press may be another one by the release:
// a click hands on the key the row had when it was pressed. A row that has
// just come or moved, or taken another key in place, and the desk coming
// back under the pointer as a call ends, take no press for a double-click
// interval (Touch).
Touch {
    id: touch

    // The key of the row shown now.
    property string key

    signal chosen(string key)

    property string pressed_key

    hoverEnabled: true
    onKeyChanged: changed()
    onPressed: pressed_key = key
    onClicked: chosen(pressed_key)
}
