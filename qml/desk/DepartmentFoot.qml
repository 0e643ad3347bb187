import QtQuick
import Tellvane

// The end of a department in the desk list: the team note when the
// department reports a team, then a gap.
Item {
    id: foot

    property string team_text
    property bool has_team: false

    readonly property real min_width: 0

    height: (has_team ? note.height : 0) + 18

    PlainText {
        id: note
        objectName: "department_note"
        width: foot.width
        visible: foot.has_team
        wrapMode: Text.WordWrap
        text: foot.team_text
        size: 13
        color: Theme.text_faint
    }
}
