import QtQuick
import QtQuick.Shapes

// One filled vector icon: path data in a 24 x 24 box, scaled to this item.
Item {
    id: icon

    property string path
    property color color: "#ffffff"

    implicitWidth: 24
    implicitHeight: 24

    // Shapes smooth their edges only when drawn multisampled.
    layer.enabled: icon.path !== ""
    layer.samples: 4
    layer.smooth: true

    Shape {
        objectName: "shape"
        width: 24
        height: 24
        visible: icon.path !== ""
        transform: Scale {
            xScale: icon.width / 24
            yScale: icon.height / 24
        }

        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillColor: icon.color
            fillRule: ShapePath.WindingFill

            PathSvg {
                path: icon.path
            }
        }
    }
}
