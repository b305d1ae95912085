import QtQuick

// Placeholder: the queue/lyrics helper owns this component.
Item {
    objectName: "queueOrLyrics"
    property bool isPopOnEmpty: false
    property bool isInControlsSheet: false
}
