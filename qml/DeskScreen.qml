import QtQuick
import Tellvane

// The agent's desk between calls: header, date, greeting, summary, notice,
// the list of departments and recent calls, the shift bar and the footer.
Rectangle {
    id: screen

    // The first rule that matches wins; the lobby being down greys the dot
    // whatever the status says.
    readonly property color dot_color: !AppWindow.connected ? "#6b7280"
                                       : AppWindow.agent_status === "OFFLINE" ? "#6b7280"
                                       : AppWindow.agent_status === "AVAILABLE" ? "#34d399"
                                       : AppWindow.agent_status === "BUSY" ? "#60a5fa"
                                       : AppWindow.agent_status === "RINGING" ? "#60a5fa"
                                       : "#fbbf24"
    readonly property bool evening: AppWindow.day_part === "evening"
    readonly property color day_part_color: evening ? "#a5b4fc"
                                            : AppWindow.day_part === "afternoon" ? "#fb923c"
                                            : "#fbbf24"

    color: Theme.surface

    // Shown again: the list from its start, as a desk made anew would be.
    function shown_again() {
        rows.contentX = 0
        rows.positionViewAtBeginning()
    }

    // From the top: the fixed cells, then the list taking what they leave
    // (never less than 50), then the shift bar and the footer.
    Item {
        id: column
        objectName: "desk_column"

        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 22
        anchors.bottomMargin: 14

        Column {
            id: top_part
            width: column.width
            spacing: 0

            Item {
                id: header
                objectName: "desk_header"
                width: column.width
                height: 24

                PlainText {
                    objectName: "business_name"
                    height: 24
                    verticalAlignment: Text.AlignVCenter
                    text: AppWindow.business_name
                    size: 13
                    font.weight: 600
                    color: Theme.text_header
                }

                Loader {
                    objectName: "new_call_slot"
                    x: chip.x - 16 - width
                    active: AppWindow.can_dial
                    visible: active
                    sourceComponent: NewCallButton {}
                }

                Row {
                    id: chip
                    objectName: "status_chip"
                    x: header.width - width
                    height: 24
                    spacing: 7

                    Rectangle {
                        objectName: "status_dot"
                        y: 8.5
                        width: 7
                        height: 7
                        radius: 3.5
                        border.width: 0
                        color: screen.dot_color
                    }

                    PlainText {
                        objectName: "status_text"
                        height: 24
                        verticalAlignment: Text.AlignVCenter
                        text: AppWindow.status_label
                        size: 13
                        color: Theme.text_secondary
                    }
                }
            }

            Item { width: 1; height: 34 }

            PlainText {
                objectName: "date_line"
                width: column.width
                text: AppWindow.date_line
                size: 12.5
                color: Theme.text_faint
            }

            Item { width: 1; height: 6 }

            Item {
                id: greeting_row
                objectName: "greeting_row"
                width: column.width
                height: Math.max(26, greeting.implicitHeight)

                Icon {
                    objectName: "day_part_icon"
                    y: (greeting_row.height - 26) / 2
                    width: 26
                    height: 26
                    path: screen.evening ? Icons.moon : Icons.sun
                    color: screen.day_part_color
                }

                PlainText {
                    id: greeting
                    objectName: "greeting"
                    x: 38
                    width: greeting_row.width - 38
                    wrapMode: Text.WordWrap
                    text: AppWindow.greeting
                    size: 27
                    font.weight: 600
                    color: Theme.text_strong
                }
            }

            Item { width: 1; height: 8 }

            Item {
                width: column.width
                height: summary.implicitHeight

                PlainText {
                    id: summary
                    objectName: "summary"
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: AppWindow.summary
                    size: 15
                    color: Theme.text_body
                }
            }

            // Why the desk is missing stands in for the agent's notice, with
            // nothing to press: the desk tries again by itself.
            Loader {
                objectName: "notice_slot"
                width: column.width
                height: 64
                active: AppWindow.notice !== "" || AppWindow.load_notice !== ""
                        || AppWindow.join_notice !== ""
                visible: active
                // Why the desk is missing, or why a call could not be
                // joined, stands in the notice's place with nothing to press.
                sourceComponent: DeskNotice {
                    readonly property bool load_failed: AppWindow.load_notice !== ""
                    readonly property bool join_failed: AppWindow.join_notice !== ""
                    message: load_failed ? AppWindow.load_notice
                             : join_failed ? AppWindow.join_notice : AppWindow.notice
                    has_action: !load_failed && !join_failed
                    action_text: AppWindow.notice_action
                }
            }

            // The vault's trouble under the agent's own notice, which keeps
            // its place and its button; the desk saves again by itself.
            Loader {
                objectName: "vault_notice_slot"
                width: column.width
                height: 64
                active: AppWindow.vault_notice !== ""
                visible: active
                sourceComponent: DeskNotice {
                    objectName: "vault_notice"
                    message: AppWindow.vault_notice
                    has_action: false
                }
            }

            Item { width: 1; height: 26 }
        }

        Item {
            id: list
            objectName: "desk_list"
            y: top_part.height
            width: column.width
            // It takes the room the other cells leave, whatever its content.
            height: Math.max(50, column.height - top_part.height - bottom_part.height)

            // The widest row's minimum; narrower than that, the list scrolls
            // sideways rather than squeezing the rows. The list makes only
            // the rows in sight, so its widest rows are measured apart.
            readonly property real min_width: {
                let widest = 0
                for (const measured of [widest_rows, widest_recent]) {
                    const children = measured.children
                    for (let i = 0; i < children.length; ++i) {
                        if (children[i].min_width !== undefined)
                            widest = Math.max(widest, children[i].min_width)
                    }
                }
                return widest + 6
            }
            // Rows being made or replaced change the minimum while the list
            // is resizing them; the content follows once that is done.
            property real settled_min_width: 0
            onMin_widthChanged: Qt.callLater(list.settle_min_width)
            Component.onCompleted: settle_min_width()

            function settle_min_width() {
                settled_min_width = min_width
            }

            readonly property real availableWidth: width
            readonly property real availableHeight: height
            readonly property real contentWidth: Math.max(availableWidth, settled_min_width)
            readonly property real contentHeight: rows.contentHeight
            // A bar shows exactly while its direction scrolls.
            readonly property bool scrolls_sideways: contentWidth > availableWidth
            readonly property bool scrolls_down: contentHeight > availableHeight

            clip: true

            ListView {
                id: rows
                objectName: "desk_rows"

                readonly property real row_width: list.contentWidth - 6

                anchors.fill: parent
                contentWidth: list.contentWidth
                flickableDirection: Flickable.AutoFlickIfNeeded
                boundsBehavior: Flickable.StopAtBounds
                // The departments, then the recent calls, in one list that
                // makes only the rows in sight; a new list changes them in
                // place.
                model: AppWindow.desk_list

                delegate: DeskListRow {
                    width: rows.row_width
                }
            }

            ScrollLine {
                objectName: "vertical_bar"
                view: rows
                x: list.width - width
                height: list.availableHeight
                visible: list.scrolls_down
            }

            ScrollLine {
                objectName: "horizontal_bar"
                view: rows
                vertical: false
                y: list.height - height
                width: list.availableWidth
                visible: list.scrolls_sideways
            }
        }

        // The widest header and caller row of the department list, made
        // unseen to be measured.
        Item {
            id: widest_rows
            objectName: "widest_rows"
            visible: false

            Repeater {
                model: AppWindow.desk_widest

                DeskListRow {
                    width: rows.row_width
                }
            }
        }

        // The same for the recent calls.
        Item {
            id: widest_recent
            objectName: "widest_recent"
            visible: false

            Repeater {
                model: AppWindow.recent_widest

                RecentCallRow {
                    width: rows.row_width
                }
            }
        }

        // Placed by bindings, not a positioner, so it moves at once.
        Item {
            id: bottom_part
            y: list.y + list.height
            width: column.width
            height: (shift_slot.visible ? 26 : 0) + 22

            Loader {
                id: shift_slot
                objectName: "shift_bar_slot"
                width: column.width
                height: 26
                active: AppWindow.on_shift
                visible: active
                sourceComponent: ShiftBar {}
            }

            DeskFooter {
                objectName: "desk_footer"
                y: shift_slot.visible ? 26 : 0
                width: column.width
                height: 22
            }
        }
    }
}
