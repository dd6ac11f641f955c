import QtQuick
import QtQuick.Controls

ApplicationWindow {
    visible: true
    width: 480
    height: 240
    title: "CorvaneSync"

    Text {
        anchors.centerIn: parent
        text: "CorvaneSync start-up window"
    }
}
