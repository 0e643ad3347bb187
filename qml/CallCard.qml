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

    color: Theme.with_alpha("#05060d", 0.55)
    border.width: 0

    OverflowScroll {
        id: scroll
        objectName: "card_scroll"
        anchors.fill: parent
        contentHeight: Math.max(height, column.height + 64)

        Column {
            id: column
            objectName: "card_column"

            x: 32
            // Centred between the paddings while it fits, else from the top.
            y: Math.max(32, (card.height - height) / 2)
            width: card.width - 64
            spacing: 14

            Label {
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
                height: 300

                Repeater {
                    objectName: "card_rings"
                    model: card.screen !== Screens.connecting ? [0, 0.5] : []

                    Ripple {
                        required property real modelData

                        objectName: "card_ring"
                        phase: modelData
                        color: card.accent
                        x: (avatar.width - width) / 2
                        y: (300 - height) / 2
                    }
                }

                AvatarBadge {
                    objectName: "card_badge"
                    x: (avatar.width - 120) / 2
                    y: 90
                    accent: card.accent
                }
            }

            CallText {
                objectName: "card_name"
                width: column.width
                centred: true
                text: AppWindow.caller_name
                size: 34
                font.weight: 700
                color: Theme.call_text
            }

            Loader {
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
                height: 26
            }

            Loader {
                objectName: "incoming_actions"
                width: column.width
                active: card.screen === Screens.ringing && !AppWindow.declining
                visible: active
                sourceComponent: IncomingActions {}
            }

            Loader {
                objectName: "decline_reasons"
                width: column.width
                active: card.screen === Screens.ringing && AppWindow.declining
                visible: active
                sourceComponent: DeclineReasons {}
            }

            Loader {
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
                objectName: "cancel_call"
                width: column.width
                active: card.screen === Screens.dialing
                visible: active
                sourceComponent: CancelCallButton {}
            }
        }
    }
}
