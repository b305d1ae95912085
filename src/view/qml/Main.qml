import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root
    width: 1000
    height: 700
    visible: true
    title: "Corvane"
    color: "#1e1f29"
}
