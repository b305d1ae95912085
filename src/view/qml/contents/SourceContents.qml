import QtQuick

// Placeholder: the source contents helper owns this component.
Item {
    objectName: "sourceContents"
}
