import QtQuick
import Tellvane

// The card of a call that rings, is being joined or is being dialled: a
// caption, the avatar with its rings, the caller's lines and one action area.
Rectangle {
    id: card

    // The call screen shown: the card holds the last one while it is hidden,
    // so its parts are still made when it shows again.
    property string screen: Screens.ringing
    readonly property string window_screen: AppWindow.screen
    onWindow_screenChanged: follow()
    Component.onCompleted: follow()

    function follow() {
        if (Screens.is_card(window_screen))
            screen = window_screen
    }

    // Shown again: from the top, as a card made anew would be.
    function shown_again() {
        follow()
        scroll.contentY = 0
    }
    readonly property color accent: screen === Screens.dialing ? Theme.indigo : Theme.teal
    readonly property string caption: screen === Screens.ringing ? "INCOMING CALL"
                                      : screen === Screens.dialing ? "CALLING" : "CONNECTING"

    // The column at its full figures while the card is tall enough. A
    // shorter card takes the room from the avatar first, which shrinks and
    // then goes, then from the gap above the actions, then from the spacing
    // and the paddings; the texts and the actions keep their size.
    readonly property var fit: {
        // Every cell but the avatar and the gap above the actions.
        const cells = [caption, name, number, label, department, incoming, reasons, joining,
                       cancel].filter(cell => cell.visible)
        const fixed = cells.reduce((sum, cell) => sum + cell.height, 0)
        let lack = fixed + 300 + 26 + 2 * 32 + 14 * (cells.length + 1) - card.height
        const take = room => {
            const taken = Math.max(0, Math.min(room, lack))
            lack -= taken
            return taken
        }
        const out = { avatar: 300, spacer: 26, gap: 14, pad: 32 }
        if (lack <= 0)
            return out
        if (300 - lack >= 96) {
            out.avatar = 300 - lack
            return out
        }
        out.avatar = 0
        lack -= 300 + 14
        out.spacer = 26 - take(26)
        const gaps = cells.length - 1
        const squeeze = take(gaps * 8 + 2 * 24) / (gaps * 8 + 2 * 24)
        out.gap = 14 - 8 * squeeze
        out.pad = 32 - 24 * squeeze
        return out
    }

    color: Theme.with_alpha("#05060d", 0.55)
    border.width: 0

    OverflowScroll {
        id: scroll
        objectName: "card_scroll"
        anchors.fill: parent
        contentHeight: Math.max(height, column.height + 2 * card.fit.pad)

        Column {
            id: column
            objectName: "card_column"

            x: 32
            // Centred between the paddings while it fits, else from the top.
            y: Math.max(card.fit.pad, (card.height - height) / 2)
            width: card.width - 64
            spacing: card.fit.gap

            Label {
                id: caption
                objectName: "card_caption"
                width: column.width
                text: card.caption
                size: 12
                color: card.accent
                horizontalAlignment: implicitWidth > width ? Text.AlignLeft : Text.AlignHCenter
            }

            Item {
                id: avatar
                objectName: "card_avatar"
                width: column.width
                height: card.fit.avatar
                visible: height > 0
                // The rings and the circle shrink with it about its centre.
                readonly property real shrink: height / 300

                Repeater {
                    objectName: "card_rings"
                    model: card.screen !== Screens.connecting ? [0, 0.5] : []

                    Ripple {
                        required property real modelData

                        objectName: "card_ring"
                        phase: modelData
                        color: card.accent
                        x: (avatar.width - width) / 2
                        y: (avatar.height - height) / 2
                        scale: avatar.shrink
                    }
                }

                AvatarBadge {
                    objectName: "card_badge"
                    x: (avatar.width - 120) / 2
                    y: (avatar.height - 120) / 2
                    scale: avatar.shrink
                    accent: card.accent
                }
            }

            CallText {
                id: name
                objectName: "card_name"
                width: column.width
                centred: true
                text: AppWindow.caller_name
                size: 34
                font.weight: 700
                color: Theme.call_text
            }

            Loader {
                id: number
                objectName: "card_number"
                width: column.width
                active: AppWindow.caller_number !== ""
                visible: active
                sourceComponent: CallText {
                    centred: true
                    text: AppWindow.caller_number
                    size: 15
                    color: Theme.call_muted
                }
            }

            Loader {
                id: label
                objectName: "card_label"
                width: column.width
                height: active ? 24 : 0
                active: AppWindow.caller_label !== ""
                visible: active
                sourceComponent: Item {
                    id: pill_row

                    Rectangle {
                        objectName: "label_pill"
                        x: Math.max(0, pill_row.width - width) / 2
                        width: label_text.implicitWidth + 24
                        height: 24
                        radius: 12
                        border.width: 0
                        color: "#26fbbf24"

                        CallText {
                            id: label_text
                            objectName: "label_text"
                            x: (parent.width - width) / 2
                            y: (24 - height) / 2
                            text: AppWindow.caller_label
                            size: 12
                            font.weight: 600
                            color: Theme.amber_text
                        }
                    }
                }
            }

            CallText {
                id: department
                objectName: "card_department"
                width: column.width
                centred: true
                text: AppWindow.call_department
                size: 15
                color: Theme.call_muted
            }

            Item {
                objectName: "card_spacer"
                width: column.width
                height: card.fit.spacer
                visible: height > 0
            }

            Loader {
                id: incoming
                objectName: "incoming_actions"
                width: column.width
                active: card.screen === Screens.ringing && !AppWindow.declining
                visible: active
                sourceComponent: IncomingActions {}
            }

            Loader {
                id: reasons
                objectName: "decline_reasons"
                width: column.width
                active: card.screen === Screens.ringing && AppWindow.declining
                visible: active
                sourceComponent: DeclineReasons {}
            }

            Loader {
                id: joining
                objectName: "joining_hint"
                width: column.width
                active: card.screen === Screens.connecting
                visible: active
                sourceComponent: Text {
                    text: "Joining the call\u2026"
                    textFormat: Text.PlainText
                    wrapMode: Text.NoWrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.call_muted
                }
            }

            Loader {
                id: cancel
                objectName: "cancel_call"
                width: column.width
                active: card.screen === Screens.dialing
                visible: active
                sourceComponent: CancelCallButton {}
            }
        }
    }
}
