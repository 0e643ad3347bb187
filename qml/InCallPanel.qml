import QtQuick
import Tellvane

// The live call: caption with the pulsing dot and the REC badge, who is on
// the line, the clock, the voice bars or the keypad, the queue strip and the
// Keypad, Mute and Hang up buttons.
Item {
    id: panel

    readonly property bool keypad_open: AppWindow.keypad_open
    readonly property bool muted: AppWindow.muted

    OverflowScroll {
        objectName: "panel_scroll"
        anchors.fill: parent
        contentHeight: Math.max(height, column.height + 64)

        Column {
            id: column
            objectName: "panel_column"

            x: 32
            y: Math.max(32, (panel.height - height) / 2)
            width: panel.width - 64
            spacing: 14

            Item {
                id: caption_row
                objectName: "caption_row"
                width: column.width
                height: Math.max(8, caption.implicitHeight, AppWindow.recording ? 22 : 0)

                Row {
                    x: (caption_row.width - width) / 2
                    spacing: 8

                    PulseDot {
                        objectName: "live_dot"
                        y: (caption_row.height - 8) / 2
                        color: Theme.go_light
                    }

                    Label {
                        id: caption
                        objectName: "call_caption"
                        height: caption_row.height
                        text: AppWindow.call_department === ""
                              ? "ON CALL" : "ON CALL \u00b7 " + Bidi.isolate(AppWindow.call_department)
                        size: 12
                        color: Theme.go_light
                    }

                    Loader {
                        objectName: "rec_badge"
                        active: AppWindow.recording
                        visible: active
                        sourceComponent: RecBadge {}
                    }
                }
            }

            Loader {
                objectName: "call_avatar"
                width: column.width
                active: !panel.keypad_open
                visible: active
                sourceComponent: Item {
                    id: avatar
                    height: 170

                    AvatarBadge {
                        x: (avatar.width - 120) / 2
                        y: 25
                        accent: Theme.go_light
                    }
                }
            }

            CallText {
                objectName: "caller_name_line"
                width: column.width
                centred: true
                text: AppWindow.caller_name
                size: 32
                font.weight: 700
                color: Theme.call_text
            }

            Loader {
                objectName: "caller_line"
                width: column.width
                active: AppWindow.caller_number !== "" || AppWindow.caller_label !== ""
                visible: active
                sourceComponent: CallText {
                    centred: true
                    text: AppWindow.caller_label === "" ? AppWindow.caller_number
                          : AppWindow.caller_number === "" ? AppWindow.caller_label
                          : Bidi.number(AppWindow.caller_number) + "  \u00b7  "
                            + Bidi.isolate(AppWindow.caller_label)
                    size: 14
                    color: Theme.call_muted
                }
            }

            Loader {
                objectName: "caller_detail_line"
                width: column.width
                active: AppWindow.caller_detail !== ""
                visible: active
                sourceComponent: CallText {
                    centred: true
                    wrapMode: Text.WordWrap
                    text: AppWindow.caller_detail
                    size: 13
                    color: Theme.amber_text
                }
            }

            CallText {
                objectName: "call_clock"
                width: column.width
                centred: true
                text: AppWindow.call_timer
                size: 44
                font.weight: 300
                font.letterSpacing: 2
                color: Theme.teal
            }

            // Said while the call has no sound (the sound server went away).
            Loader {
                objectName: "sound_notice_line"
                width: column.width
                active: AppWindow.sound_notice !== ""
                visible: active
                sourceComponent: CallText {
                    centred: true
                    wrapMode: Text.WordWrap
                    text: AppWindow.sound_notice
                    size: 14
                    color: Theme.amber_text
                }
            }

            Loader {
                objectName: "voice_strip"
                width: column.width
                active: !panel.keypad_open
                visible: active
                sourceComponent: Item {
                    height: 40

                    VoiceBars {
                        objectName: "voice_bars"
                        width: parent.width
                        height: 40
                        active: !panel.muted
                    }
                }
            }

            Loader {
                objectName: "dtmf_keypad"
                width: column.width
                active: panel.keypad_open
                visible: active
                sourceComponent: DtmfKeypad {}
            }

            Loader {
                objectName: "queue_strip_slot"
                width: column.width
                active: AppWindow.queue_text !== ""
                visible: active
                sourceComponent: Item {
                    id: slot
                    height: 40

                    QueueStrip {
                        objectName: "queue_strip"
                        x: Math.max(0, slot.width - width) * 0.5
                        width: implicitWidth
                        text: AppWindow.queue_text
                    }
                }
            }

            Item {
                objectName: "button_row_spacer"
                width: column.width
                height: 18
            }

            Item {
                id: button_row
                objectName: "call_button_row"
                width: column.width
                height: 108

                Row {
                    x: (button_row.width - width) / 2
                    spacing: 40

                    RoundButton {
                        objectName: "keypad_button"
                        icon: Icons.keypad
                        text: panel.keypad_open ? "Hide keys" : "Keypad"
                        color: panel.keypad_open ? "#6366f1" : "#334155"
                        active: panel.keypad_open
                        onClicked: AppWindow.show_keypad(!AppWindow.keypad_open)
                    }

                    RoundButton {
                        objectName: "mute_button"
                        icon: panel.muted ? Icons.mic_off : Icons.mic
                        text: panel.muted ? "Unmute" : "Mute"
                        color: panel.muted ? "#f59e0b" : "#334155"
                        active: panel.muted
                        onClicked: AppWindow.toggle_mute()
                    }

                    RoundButton {
                        objectName: "hang_up_button"
                        icon: Icons.hang_up
                        text: "Hang up"
                        size: 80
                        color: Theme.danger
                        onClicked: AppWindow.hang_up()
                    }
                }
            }
        }
    }
}
