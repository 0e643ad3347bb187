import QtQuick
import Tellvane

// The outgoing-call screen: Back and the line to call from, what was typed,
// the message, up to four search hits, the keypad and the call button. It
// only raises callbacks; the desk answers through the window's properties.
Rectangle {
    id: screen

    readonly property var keypad_rows: [["1", "2", "3"], ["4", "5", "6"], ["7", "8", "9"],
        ["+", "0", "\u232b"]]
    readonly property real message_height: AppWindow.dial_message !== "" ? 20 : 0
    // Everything but the flexible gap at its full figures: paddings 18 and
    // 24, the top row, the gap under it, the display, the message, the
    // results, the keypad and the call block.
    readonly property real full_height: 18 + 32 + 28 + 48 + message_height + 176 + 4 * 72 + 114 + 24
    // A shorter screen takes the room the hits leave empty in the results
    // area first, then the gap under the top row, the room around the call
    // button and the paddings, then all hits but the first, and last some
    // of the keys' height. Hits show in whole rows.
    readonly property var fit: {
        let lack = full_height - height
        const take = room => {
            const taken = Math.max(0, Math.min(room, lack))
            lack -= taken
            return taken
        }
        const used = Math.min(176, hits.count * 44)
        let results = 176 - take(176 - used)
        const out = { gap: 28 - take(20), block: 114 - take(30), top: 18 - take(10),
                      bottom: 24 - take(16) }
        results -= take(Math.max(0, used - 44))
        out.key = 72 - take(4 * 16) / 4
        out.results = hits.count > 0 ? Math.floor(results / 44 + 1e-9) * 44 : results
        return out
    }
    readonly property real fixed_height: fit.top + 32 + fit.gap + 48 + message_height + fit.results
                                         + 4 * fit.key + fit.block + fit.bottom

    // One typed key: the first rule that matches decides.
    function key_pressed(event) {
        const text = event.text
        if (event.key === Qt.Key_Backspace || text === "\b") {
            AppWindow.dial_key("back")
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || text === "\n") {
            AppWindow.dial_key("call")
        } else if (event.key === Qt.Key_Escape || text === "\x1b") {
            AppWindow.close_dialpad()
        } else if ((event.modifiers & (Qt.ControlModifier | Qt.AltModifier)) || text === ""
                   || Graphemes.count(text) !== 1) {
            event.accepted = false
            return
        } else {
            AppWindow.dial_key(text)
        }
        event.accepted = true
    }

    color: Theme.surface
    Component.onCompleted: scope.forceActiveFocus()

    FocusScope {
        id: scope
        objectName: "dial_key_scope"

        anchors.fill: parent
        activeFocusOnTab: true
        Keys.onPressed: event => screen.key_pressed(event)

        OverflowScroll {
            objectName: "dial_scroll"
            anchors.fill: parent
            contentHeight: Math.max(height, screen.fixed_height)

            // A press that no click area takes gives the keyboard to the pad.
            MouseArea {
                objectName: "scope_touch"
                width: screen.width
                height: Math.max(screen.height, screen.fixed_height)
                onPressed: scope.forceActiveFocus()
            }

            Column {
                id: column
                objectName: "dial_column"

                x: 28
                y: screen.fit.top
                width: screen.width - 56
                spacing: 0

                Item {
                    id: top_row
                    objectName: "top_row"
                    width: column.width
                    height: 32

                    CallText {
                        id: back
                        objectName: "back_link"
                        width: implicitWidth
                        height: 32
                        verticalAlignment: Text.AlignVCenter
                        text: "\u2039 Back"
                        size: 14
                        color: back_touch.containsMouse ? Theme.text_strong : Theme.text_secondary

                        Touch {
                            id: back_touch
                            objectName: "back_touch"
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: AppWindow.close_dialpad()
                        }
                    }

                    CallText {
                        objectName: "line_picker"
                        x: Math.max(back.width, top_row.width - width)
                        width: implicitWidth
                        height: 32
                        verticalAlignment: Text.AlignVCenter
                        text: AppWindow.dial_line
                        size: 13
                        color: line_touch.containsMouse ? Theme.text_strong : Theme.text_caption

                        Touch {
                            id: line_touch
                            objectName: "line_touch"
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: AppWindow.next_line()
                        }
                    }
                }

                Item {
                    width: column.width
                    height: screen.fit.gap
                }

                Item {
                    objectName: "number_display"
                    width: column.width
                    height: 48

                    CallText {
                        readonly property bool empty: AppWindow.dial_text === ""

                        objectName: "number_text"
                        width: parent.width
                        height: 48
                        centred: true
                        verticalAlignment: Text.AlignVCenter
                        text: empty ? "Number or name" : AppWindow.dial_display
                        size: empty ? 22 : 32
                        font.weight: empty ? 400 : 600
                        color: empty ? Theme.text_dim : Theme.text_strong
                    }
                }

                CallText {
                    objectName: "dial_message"
                    width: column.width
                    height: screen.message_height
                    visible: text !== ""
                    centred: true
                    verticalAlignment: Text.AlignTop
                    text: AppWindow.dial_message
                    size: 12.5
                    color: Theme.alert
                }

                Item {
                    objectName: "search_results"
                    width: column.width
                    height: screen.fit.results
                    clip: true

                    Column {
                        width: parent.width

                        // Each search hands a new list, whose rows are made
                        // afresh: a row made again with the key of the one it
                        // replaces, at its place, was no change under the
                        // pointer and carries on that row's wait.
                        Repeater {
                            id: hits
                            model: AppWindow.search_results

                            property var replaced: []

                            onItemRemoved: (index, item) => {
                                if (replaced.length === 0)
                                    Qt.callLater(() => { replaced = [] })
                                replaced[index] = { key: item.key, changed_at: item.changed_at() }
                            }
                            onItemAdded: (index, item) => {
                                const old = replaced[index]
                                if (old && old.key === item.key)
                                    item.carry_on(old.changed_at)
                            }

                            SearchResultRow {
                                width: column.width
                            }
                        }
                    }
                }

                Item {
                    objectName: "flexible_gap"
                    width: column.width
                    height: Math.max(0, screen.height - screen.fixed_height)
                }

                Repeater {
                    model: screen.keypad_rows

                    Item {
                        id: keypad_row

                        required property var modelData
                        required property int index

                        objectName: "keypad_row" + index
                        width: column.width
                        height: screen.fit.key

                        Row {
                            x: (keypad_row.width - width) / 2
                            spacing: 22

                            Repeater {
                                model: keypad_row.modelData

                                KeypadKey {
                                    size: screen.fit.key
                                    focus_target: scope
                                }
                            }
                        }
                    }
                }

                Item {
                    objectName: "call_block"
                    width: column.width
                    height: screen.fit.block

                    RoundButton {
                        objectName: "call_button"
                        x: Math.max(parent.width - 80, 0) / 2
                        y: 6
                        size: 72
                        color: Theme.go
                        text: ""
                        icon: Icons.handset
                        onClicked: AppWindow.dial_key("call")
                    }
                }
            }
        }
    }
}
