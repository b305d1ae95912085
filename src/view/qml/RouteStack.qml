import QtQuick
import Corvane

// The window's modal routes, in the order the host pushed them: dialogs, sheets and menus over a
// barrier that a tap dismisses, and full-window pages. A route's component gets its `routeId` and
// the host's properties, and ends itself with WindowHost.answerRoute(routeId, value) or
// WindowHost.dismissRoute(routeId).
Item {
    id: stack
    objectName: "routeStack"

    property int count: 0
    property var _frames: ({})

    function _push(id, url, props, kind, dismissible) {
        const component = Qt.createComponent(url)
        if (component.status !== Component.Ready) {
            console.error("Route " + url + " could not be made: " + component.errorString())
            WindowHost.dropRoute(id)
            return
        }
        const frame = routeFrame.createObject(stack, {routeId: id, kind: kind, dismissible: dismissible})
        const args = Object.assign({routeId: id}, props)
        const item = component.createObject(frame.content, args)
        if (!item) {
            frame.destroy()
            WindowHost.dropRoute(id)
            return
        }
        _frames[id] = frame
        count += 1
    }

    // The host has let the route go at once; a component with a closing animation (the action
    // sheet) keeps its frame on screen, taking no input, until that animation ends.
    function _remove(id) {
        const frame = _frames[id]
        if (!frame) return
        delete _frames[id]
        count -= 1
        const item = frame.content.children.length > 0 ? frame.content.children[0] : null
        if (item && typeof item.animateClose === "function") {
            frame.enabled = false
            frame.closing = true
            item.animateClose(function() { frame.destroy() })
        } else {
            frame.destroy()
        }
    }

    Connections {
        target: WindowHost
        function onRoutePushed(id, url, props, kind, dismissible) { stack._push(id, url, props, kind, dismissible) }
        function onRouteClosed(id) { stack._remove(id) }
    }

    Component {
        id: routeFrame

        Item {
            id: frame
            objectName: "route"
            property int routeId: 0
            property string kind: "dialog"
            property bool dismissible: true
            property bool closing: false
            readonly property Item content: contentArea
            anchors.fill: parent

            Rectangle {
                objectName: "routeBarrier"
                anchors.fill: parent
                color: frame.kind === "page" ? AppearanceState.bgColor
                     : frame.kind === "menu" ? "transparent" : Qt.rgba(0, 0, 0, 0.54)
                opacity: frame.closing ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 80 } }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    hoverEnabled: true
                    onClicked: if (frame.kind !== "page") WindowHost.dismissRoute(frame.routeId)
                    onWheel: (wheel) => wheel.accepted = true
                }
            }

            Item {
                id: contentArea
                anchors.fill: parent
            }
        }
    }
}
