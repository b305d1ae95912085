import QtQuick
import QtQuick.Controls.Basic
import Corvane
import "../cards"
import "../components"
import "../inputs"

// The Appearance page: palettes and the five colours, the dynamic theme, the wallpaper (wide
// layout only), the font and the corner radii. Every value is read from the appearance state and
// written through its setters.
Flickable {
    id: body
    objectName: "appearanceBody"
    readonly property var roles: [["text", Theme.lang.Text], ["bg", Theme.lang.Background],
        ["subtitle", Theme.lang.Subtitle], ["primary", Theme.lang.Primary], ["accent", Theme.lang.Accent]]
    readonly property bool isWide: AppState.isWide

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ThemedScrollBar {}
    Component.onCompleted: AppearancePage.logBuild("AppearanceBody")

    // The file pickers' answers (a test calls them with its own files).
    function bgImagePicked(file) {
        AppearancePage.logView(file.toString())
        const error = AppearanceState.changeBgImagePath(file)
        if (error !== "") WindowHost.showSnackBarNoContext(error)
    }
    function fontPicked(file) {
        AppearancePage.logView(file.toString())
        AppearanceState.changeFont(file)
    }

    Connections {
        target: AppearanceState
        function onFontChangeFinished(error) { if (error !== "") WindowHost.showSnackBarNoContext(error) }
    }

    FilePicker {
        id: bgImagePicker
        objectName: "bgImagePicker"
        onAccepted: body.bgImagePicked(selectedFile)
        onRejected: AppearancePage.logTrace("Canceled choosing bg image")
    }
    FilePicker {
        id: fontPicker
        objectName: "fontPicker"
        onAccepted: body.fontPicked(selectedFile)
        onRejected: AppearancePage.logView("Canceled choosing font")
    }

    Column {
        id: column
        x: Math.max(12, (body.width - width) / 2)
        y: 10
        width: Math.min(700, body.width - 24)

        Heading { text: Theme.lang.Colors }
        BoxDecoration {
            width: parent.width
            RowLabel { text: Theme.lang.Color_Palettes }
            Flickable {
                id: strip
                objectName: "paletteStrip"
                width: parent.width
                height: 60
                contentWidth: palettes.width
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.horizontal: ThemedScrollBar {}
                Row {
                    id: palettes
                    height: parent.height
                    Pallete {
                        objectName: "customPallete"
                        visible: AppearanceState.customPalette !== null && AppearanceState.customPalette !== undefined
                        themeColors: AppearanceState.customPalette ?? ({})
                        onTapped: AppearanceState.changeTheme(themeColors)
                    }
                    Rectangle {
                        objectName: "palleteDivider"
                        visible: AppearanceState.customPalette !== null && AppearanceState.customPalette !== undefined
                        anchors.verticalCenter: parent.verticalCenter
                        width: 1
                        height: 40
                        color: AppearanceState.subtitleColor
                    }
                    Repeater {
                        model: AppearanceState.builtInPalettes
                        Pallete {
                            required property var modelData
                            themeColors: modelData
                            onTapped: AppearanceState.changeTheme(modelData)
                        }
                    }
                }
            }
            SpaceLine { space: 18 }
            RowLabel { text: Theme.lang.Colors; bottomPadding: 8 }
            Repeater {
                model: body.roles
                Item {
                    required property var modelData
                    width: parent.width
                    height: 44
                    ColorExample {
                        objectName: "colorExample_" + modelData[0]
                        anchors.verticalCenter: parent.verticalCenter
                        color: AppearanceState.colors[modelData[0]]
                    }
                    StandardButton {
                        objectName: "colorButton_" + modelData[0]
                        x: 32
                        anchors.verticalCenter: parent.verticalCenter
                        topPadding: 10
                        bottomPadding: 10
                        text: modelData[1]
                        onClicked: AppearancePage.showColorPicker(modelData[0])
                    }
                }
            }
            Item { width: 1; height: 8 }
            StandardButton {
                objectName: "savePaletteButton"
                text: Theme.lang.Save_palette
                topPadding: 10
                bottomPadding: 10
                onClicked: AppearanceState.saveCustomPalette()
            }
            SpaceLine { space: 18 }
            Item {
                width: parent.width
                height: Math.max(dynamicLabel.implicitHeight, dynamicTheme.height)
                RowLabel {
                    id: dynamicLabel
                    anchors { left: parent.left; right: dynamicTheme.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
                    width: undefined
                    text: Theme.lang.Dynamic_theme
                }
                SelectInput {
                    id: dynamicTheme
                    objectName: "dynamicThemeSelect"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    // Its longest label whole, leaving the label beside it room too.
                    width: Math.min(Math.max(150, fittingWidth), parent.width * 0.6)
                    isSmall: true
                    elements: [["off", Theme.lang.Off], ["playback", Theme.lang.Only_on_the_playback_page],
                               ["all", Theme.lang.Everywhere]]
                    initial: AppearanceState.ambientMode
                    onSelected: (value) => AppearanceState.onAmbientModeChange(value)
                }
            }
        }

        Heading {
            visible: body.isWide
            text: Theme.lang.Wallpaper + ". (" + Theme.lang.Experimental + ", " + Theme.lang.Only_for_wide_displays + ")"
        }
        BoxDecoration {
            objectName: "wallpaperCard"
            visible: body.isWide
            width: parent.width
            SettingsRow {
                objectName: "wallpaperRow"
                text: Theme.lang.Wallpaper + (AppearanceState.bgImagePath !== "" ? ": " + AppearanceState.bgImagePath : "")
                note: Theme.lang.Supported_formats + ": png, jpg, jpeg."
                Row {
                    spacing: 8
                    StandardButton {
                        objectName: "resetWallpaperButton"
                        text: Theme.lang.Reset
                        topPadding: 10
                        bottomPadding: 10
                        onClicked: AppearanceState.resetBgImagePath()
                    }
                    StandardButton {
                        objectName: "chooseWallpaperButton"
                        text: Theme.lang.Choose
                        topPadding: 10
                        bottomPadding: 10
                        onClicked: bgImagePicker.open()
                    }
                }
            }
            SpaceLine { space: 18 }
            RowLabel { text: Theme.lang.Opacity }
            DoubleSlider {
                objectName: "opacitySlider"
                width: parent.width
                maximum: 100
                initialValue: AppearanceState.bgAlpha / 255 * 100
                onReleased: (value) => AppearanceState.changeBgAlpha(Math.round(value / 100 * 255))
            }
        }

        Heading { text: Theme.lang.Custom_Font }
        BoxDecoration {
            width: parent.width
            SettingsRow {
                objectName: "fontRow"
                text: Theme.lang.Font + ": " + AppearanceState.fontFamily
                note: Theme.lang.Supported_formats + ": ttf, otf."
                StandardButton {
                    objectName: "chooseFontButton"
                    text: Theme.lang.Choose
                    topPadding: 10
                    bottomPadding: 10
                    onClicked: fontPicker.open()
                }
                StandardButton {
                    objectName: "resetFontButton"
                    text: Theme.lang.Reset
                    topPadding: 10
                    bottomPadding: 10
                    onClicked: AppearanceState.resetFont()
                }
            }
        }

        Heading { text: Theme.lang.Corners }
        BoxDecoration {
            width: parent.width
            RowLabel { text: Theme.lang.Thumbnail_corners }
            DoubleSlider {
                objectName: "thumbnailCornersSlider"
                width: parent.width
                maximum: 18
                initialValue: AppearanceState.thumbnailRadius
                onReleased: (value) => AppearanceState.changeThumbnailRadius(value)
            }
            RowLabel { text: Theme.lang.Cover_corners }
            DoubleSlider {
                objectName: "coverCornersSlider"
                width: parent.width
                maximum: 30
                initialValue: AppearanceState.coverRadius
                onReleased: (value) => AppearanceState.changeCoverRadius(value)
            }
        }
    }
}
