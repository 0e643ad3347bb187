import QtQuick

// The bar at a side of a view that scrolls: it shows how much of the view's
// content is in sight and where, and it scrolls the view when dragged or
// pressed. It looks as the plain controls style's bar does while always on:
// a 6 px rounded handle inside 2 px of padding.
Item {
    id: bar

    required property Flickable view
    property bool vertical: true

    // What the view shows of its content: how much, and from where (0..1).
    readonly property real size: vertical ? view.visibleArea.heightRatio
                                          : view.visibleArea.widthRatio
    readonly property real position: vertical ? view.visibleArea.yPosition
                                              : view.visibleArea.xPosition
    readonly property real track: (vertical ? height : width) - 4
    // The handle is never shorter than it is thick.
    readonly property real minimum_size: vertical ? width / height : height / width
    readonly property real visual_position: {
        let p = position
        if (minimum_size > size && size !== 1)
            p = position / (1 - size) * (1 - minimum_size)
        const s = visual_size_at(p)
        return Math.max(0, Math.min(p, Math.max(0, 1 - s)))
    }
    readonly property real visual_size: {
        let p = position
        if (minimum_size > size && size !== 1)
            p = position / (1 - size) * (1 - minimum_size)
        return visual_size_at(p)
    }
    readonly property bool pressed: touch.pressed

    function visual_size_at(p) {
        return Math.max(0, Math.min(Math.max(size, minimum_size) + Math.min(0, p),
                                    Math.max(0, 1 - p)))
    }

    // Scrolls the view so that its content shows from `at` (0..1).
    function scroll_to(at) {
        const clamped = Math.max(0, Math.min(at, 1 - size))
        if (vertical)
            view.contentY = view.originY + clamped * view.contentHeight
        else
            view.contentX = view.originX + clamped * view.contentWidth
    }

    implicitWidth: 10
    implicitHeight: 10

    Rectangle {
        objectName: "handle"
        x: bar.vertical ? 2 : 2 + bar.visual_position * bar.track
        y: bar.vertical ? 2 + bar.visual_position * bar.track : 2
        width: bar.vertical ? bar.width - 4 : bar.visual_size * bar.track
        height: bar.vertical ? bar.visual_size * bar.track : bar.height - 4
        radius: (bar.vertical ? width : height) / 2
        border.width: 0
        color: bar.pressed ? "#353637" : "#bdbdbd"
        opacity: 0.75
    }

    MouseArea {
        id: touch

        // Where on the handle it was taken, as a share of the track.
        property real offset: 0

        function at(mouse) {
            return ((bar.vertical ? mouse.y : mouse.x) - 2) / bar.track
        }

        anchors.fill: parent
        preventStealing: true
        onPressed: mouse => {
            const point = at(mouse)
            offset = point - bar.position
            // Off the handle, the handle comes to the pointer by its middle.
            if (offset < 0 || offset > bar.size)
                offset = bar.size / 2
            bar.scroll_to(point - offset)
        }
        onPositionChanged: mouse => {
            if (pressed)
                bar.scroll_to(at(mouse) - offset)
        }
    }
}
