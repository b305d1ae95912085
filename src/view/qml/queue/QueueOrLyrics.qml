import QtQuick

// Placeholder until the queue and lyrics views land.
Item {
    objectName: "queueOrLyrics"
    property bool isPopOnEmpty: false
    property bool isInControlsSheet: false
}
