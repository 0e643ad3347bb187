import QtQuick
import Tellvane

// One department of the desk list: its name and waiting count, a row per
// waiting caller, and the team note when the department reports a team.
Column {
    id: block

    // Its row of the current list, reread by index from each new list.
    required property var record
    readonly property string name: record.name ?? ""
    readonly property int waiting: record.waiting ?? 0
    readonly property var callers: record.callers ?? null
    readonly property string team_text: record.team_text ?? ""
    readonly property bool has_team: record.has_team ?? false
    // Whether the list shows any part of the block now. Out of sight it is
    // left out of the drawing: the scene keeps only what shows.
    property bool in_sight: true
    opacity: in_sight ? 1 : 0

    // The count is the service's, never the number of rows.
    readonly property string count_text: waiting === 0 ? "No one waiting"
                                         : waiting === 1 ? "1 caller waiting"
                                         : waiting + " callers waiting"
    // Whatever is narrower than this makes the list scroll sideways.
    readonly property real min_width: {
        let widest = name_text.implicitWidth + count.implicitWidth
        for (let i = 0; i < rows.count; ++i) {
            const row = rows.itemAt(i)
            if (row)
                widest = Math.max(widest, row.min_width)
        }
        return widest
    }

    // The desk hands in new lists every second. Row items are kept by index
    // and take their new rows only while the block is in sight; rows out of
    // sight catch up when it comes into sight, so a render redraws only what
    // shows.
    property bool stale: false

    function reread() {
        stale = !in_sight
        if (stale)
            return
        for (let i = 0; i < rows.count; ++i) {
            const row = rows.itemAt(i)
            if (row)
                row.record = callers ? callers.get(i) : ({})
        }
    }

    onCallersChanged: reread()
    onIn_sightChanged: {
        if (in_sight && stale)
            reread()
    }

    spacing: 0

    Rectangle {
        width: block.width
        height: 1
        color: Theme.hairline
    }

    Item {
        objectName: "department_header"
        width: block.width
        height: 44

        PlainText {
            id: name_text
            objectName: "department_name"
            height: 44
            verticalAlignment: Text.AlignVCenter
            text: block.name
            size: 15
            font.weight: 600
            color: Theme.text_list
        }

        PlainText {
            id: count
            objectName: "waiting_count"
            x: parent.width - width
            height: 44
            verticalAlignment: Text.AlignVCenter
            text: block.count_text
            size: 13
            font.weight: block.waiting > 0 ? 600 : 400
            color: block.waiting > 0 ? Theme.alert : Theme.text_faint
        }
    }

    Repeater {
        id: rows
        objectName: "callers"
        model: block.callers ? block.callers.count : 0

        WaitingCallerRow {
            width: block.width
        }

        onItemAdded: (index, item) => item.record = block.callers ? block.callers.get(index) : ({})
    }

    PlainText {
        objectName: "department_note"
        width: block.width
        visible: block.has_team
        wrapMode: Text.WordWrap
        text: block.team_text
        size: 13
        color: Theme.text_faint
    }

    Item {
        width: 1
        height: 18
    }
}
