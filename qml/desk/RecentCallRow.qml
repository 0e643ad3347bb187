import QtQuick
import Tellvane

// One recent call: direction, party, outcome, when, and the call-back button
// where the business allows call-backs.
Item {
    id: row

    required property string call_id
    required property string outcome
    required property string party
    required property string when
    required property bool inbound

    readonly property bool can_call_back: AppWindow.can_call_back
    readonly property real button_cell: can_call_back ? 12 + 30 : 0
    // The time cell is at least 64 wide so the times line up at the right.
    readonly property real when_width: Math.max(64, Math.min(when_text.implicitWidth,
        width - 14 - 12 - party_text.implicitWidth - 12 - outcome_text.implicitWidth - 12
        - button_cell))
    readonly property real party_width: Math.max(party_text.implicitWidth,
        width - 14 - 12 - 12 - outcome_text.implicitWidth - 12 - when_width - button_cell)
    readonly property real min_width: 14 + 12 + party_text.implicitWidth + 12
                                      + outcome_text.implicitWidth + 12 + 64 + button_cell

    height: 36

    Icon {
        objectName: "direction_arrow"
        y: 11
        width: 14
        height: 14
        path: row.inbound ? Icons.incoming : Icons.outgoing
        color: Theme.text_faint
    }

    // The texts keep their natural widths, so measuring them never depends
    // on the row's width; the cells place them.
    PlainText {
        id: party_text
        objectName: "party_text"
        x: 26
        height: 36
        verticalAlignment: Text.AlignVCenter
        text: row.party
        size: 14
        color: Theme.text_header
    }

    PlainText {
        id: outcome_text
        objectName: "outcome_text"
        x: party_text.x + row.party_width + 12
        height: 36
        verticalAlignment: Text.AlignVCenter
        text: row.outcome
        size: 13
        color: Theme.text_caption
    }

    PlainText {
        id: when_text
        objectName: "when_text"
        // Right-aligned in its cell.
        x: outcome_text.x + outcome_text.width + 12 + row.when_width - width
        height: 36
        verticalAlignment: Text.AlignVCenter
        text: row.when
        size: 13
        color: Theme.text_faint
    }

    Loader {
        objectName: "call_back_slot"
        x: outcome_text.x + outcome_text.width + 12 + row.when_width + 12
        y: 3
        width: 30
        height: 30
        active: row.can_call_back
        visible: active

        sourceComponent: CallBackButton {
            key: row.call_id
            onClicked: key => AppWindow.call_back(key)
        }
    }
}
