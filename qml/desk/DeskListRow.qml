import QtQuick
import Tellvane

// One row of the desk's list, as its kind says: a department's header, a
// caller waiting in it, or its foot; the head of the recent calls, or one
// recent call. The list makes rows only while they are in sight; a new list
// changes them in place.
Item {
    id: row

    required property int index
    required property string kind
    required property string name
    required property string count_text
    required property int waiting
    required property string call_id
    required property string caller
    required property string waited
    required property int position
    required property string team_text
    required property bool has_team
    // A recent call's own fields, which the department lists have not.
    required property var model

    readonly property real min_width: slot.item ? slot.item.min_width : 0

    height: slot.item ? slot.item.height : 0

    Loader {
        id: slot
        width: row.width
        sourceComponent: row.kind === "department" ? header
                       : row.kind === "caller" ? waiting_caller
                       : row.kind === "foot" ? foot
                       : row.kind === "recent_head" ? recent_head : recent_call
    }

    Component {
        id: header
        DepartmentHeader {
            name: row.name
            count_text: row.count_text
            waiting: row.waiting
        }
    }

    Component {
        id: waiting_caller
        WaitingCallerRow {
            call_id: row.call_id
            caller: row.caller
            waited: row.waited
            position: row.position
        }
    }

    Component {
        id: foot
        DepartmentFoot {
            team_text: row.team_text
            has_team: row.has_team
        }
    }

    Component {
        id: recent_head
        RecentHead {}
    }

    Component {
        id: recent_call
        RecentCallRow {
            call_id: row.call_id
            outcome: row.model.outcome
            party: row.model.party
            when: row.model.when
            inbound: row.model.inbound
        }
    }
}
