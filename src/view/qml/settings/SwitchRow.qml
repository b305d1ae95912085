import QtQuick
import Corvane
import "../inputs"

// A settings row with a switch. `onToggle(value)` answers whether the switch may move.
SettingRow {
    id: row
    property string key: ""
    property var onToggle: function (value) { return true }
    objectName: "switchRow_" + key

    CheckboxInput {
        objectName: "settingSwitch_" + row.key
        isSwitch: true
        initial: SettingsPage.switches[row.key] === true
        acceptChange: row.onToggle
    }
}
