import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The end date of a shared link, or sharing for a limited time. Calls no
// service: the owner sends what was chosen.
CorModalDialog {
    id: dialog
    objectName: "expiryDialog"
    iconName: "clock"
    cardWidth: 420
    titleText: share ? i18n.t("Share for a limited time") : i18n.t("Link expires")

    property var item: null
    property bool share: false
    property string pick: "never"
    property string errorText: ""
    property int viewYear: 2000
    property int viewMonth: 0
    property var selDay: null
    property var loc: Qt.locale(i18n.code)
    property var presets: [
        { value: 60, label: "In 1 hour" },
        { value: 1440, label: "In 1 day" },
        { value: 10080, label: "In 7 days" },
        { value: 43200, label: "In 30 days" }
    ]
    readonly property int maxDays: 3650
    readonly property string whenFormat: "ddd d MMM, HH:mm"
    // Moves with the clock so the preset dates stay current while open.
    property real nowMs: Date.now()

    signal chosen(var item, string mode, real value, bool share)

    function midnight(d) { return new Date(d.getFullYear(), d.getMonth(), d.getDate()) }

    function prepare(ms) {
        var at = new Date(ms)
        selDay = midnight(at)
        viewYear = at.getFullYear()
        viewMonth = at.getMonth()
        hourField.value = at.getHours()
        minuteField.value = at.getMinutes()
    }

    function openFor(row, shareMode, leftSeconds) {
        item = row
        share = !!shareMode
        errorText = ""
        nowMs = Date.now()
        if (share) {
            pick = "10080"
            prepare(nowMs + 86400000)
        } else if (leftSeconds !== undefined && leftSeconds !== null && leftSeconds >= 0) {
            pick = "custom"
            prepare(nowMs + leftSeconds * 1000)
        } else {
            pick = "never"
            prepare(nowMs + 86400000)
        }
        open()
    }

    function customMoment() {
        if (!selDay)
            return null
        return new Date(selDay.getFullYear(), selDay.getMonth(), selDay.getDate(),
                        hourField.value, minuteField.value)
    }

    function dayAllowed(d) {
        var today = midnight(new Date())
        var last = new Date(today.getTime())
        last.setDate(last.getDate() + maxDays)
        return d.getTime() >= today.getTime() && d.getTime() <= last.getTime()
    }

    function choose(d) {
        if (!dayAllowed(d))
            return
        selDay = midnight(d)
        viewYear = d.getFullYear()
        viewMonth = d.getMonth()
        errorText = ""
    }

    function shiftMonth(step) {
        var m = viewMonth + step
        viewYear += Math.floor(m / 12)
        viewMonth = ((m % 12) + 12) % 12
    }

    function save() {
        errorText = ""
        if (pick === "never") {
            chosen(item, "never", 0, false)
            close()
            return
        }
        if (pick === "custom") {
            var at = customMoment()
            if (!at || at.getTime() - Date.now() < 60000) {
                errorText = i18n.t("Pick a time that is at least a minute from now.")
                return
            }
            chosen(item, "at", Math.floor(at.getTime() / 1000), share)
            close()
            return
        }
        chosen(item, "minutes", parseInt(pick, 10), share)
        close()
    }

    Timer {
        interval: 30000
        repeat: true
        running: dialog.visible
        onTriggered: dialog.nowMs = Date.now()
    }

    CorExpiryOptionRow {
        objectName: "expiryOption_never"
        visible: !dialog.share
        value: "never"
        label: i18n.t("Never")
    }

    Repeater {
        model: dialog.presets
        delegate: CorExpiryOptionRow {
            objectName: "expiryOption_" + modelData.value
            value: String(modelData.value)
            label: i18n.t(modelData.label)
            whenName: "expiryWhen"
            when: new Date(dialog.nowMs + modelData.value * 60000).toLocaleString(dialog.loc, dialog.whenFormat)
        }
    }

    CorExpiryOptionRow {
        objectName: "expiryOption_custom"
        value: "custom"
        label: i18n.t("Pick a date and time")
        whenName: "expiryCustomWhen"
        when: {
            if (dialog.pick !== "custom")
                return ""
            var at = dialog.customMoment()
            return at ? at.toLocaleString(dialog.loc, dialog.whenFormat) : ""
        }
    }

    ColumnLayout {
        objectName: "expiryChooser"
        Layout.fillWidth: true
        visible: dialog.pick === "custom"
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            CorButton {
                objectName: "expiryPrevMonth"
                variant: "ghost"
                compact: true
                iconName: "chevron-left"
                Accessible.name: i18n.t("Previous")
                onClicked: dialog.shiftMonth(-1)
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: dialog.loc.standaloneMonthName(dialog.viewMonth, Locale.LongFormat) + " " + dialog.viewYear
                color: theme.text
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            CorButton {
                objectName: "expiryNextMonth"
                variant: "ghost"
                compact: true
                iconName: "chevron-right"
                Accessible.name: i18n.t("Next")
                onClicked: dialog.shiftMonth(1)
            }
        }

        GridLayout {
            id: days
            Layout.alignment: Qt.AlignHCenter
            columns: 7
            rowSpacing: 2
            columnSpacing: 2
            // Qt's days run 1 (Monday) to 7 (Sunday); JavaScript's 0 (Sunday) to 6.
            readonly property int firstDay: dialog.loc.firstDayOfWeek % 7
            readonly property int offset: (new Date(dialog.viewYear, dialog.viewMonth, 1).getDay() - firstDay + 7) % 7

            Repeater {
                model: 7
                delegate: Text {
                    Layout.preferredWidth: 44
                    horizontalAlignment: Text.AlignHCenter
                    text: dialog.loc.dayName((days.firstDay + index) % 7, Locale.ShortFormat)
                    color: theme.muted
                    font.pixelSize: 11
                }
            }
            Repeater {
                model: 42
                delegate: Rectangle {
                    id: cell
                    objectName: "expiryDay"
                    readonly property var day: new Date(dialog.viewYear, dialog.viewMonth, index - days.offset + 1)
                    readonly property bool inMonth: day.getMonth() === dialog.viewMonth
                    readonly property bool allowed: dialog.dayAllowed(day)
                    readonly property bool selected: dialog.selDay !== null
                                                     && day.getTime() === dialog.selDay.getTime()
                    readonly property bool today: day.getTime() === dialog.midnight(new Date()).getTime()
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 30
                    radius: 8
                    color: selected ? theme.accent : "transparent"
                    border.width: today && !selected ? 1.5 : 0
                    border.color: theme.accent
                    opacity: allowed ? 1 : 0.35
                    Accessible.role: Accessible.Button
                    Accessible.name: day.toLocaleDateString(dialog.loc, "d MMMM yyyy")
                    Text {
                        anchors.centerIn: parent
                        text: cell.day.getDate()
                        color: cell.selected ? "#ffffff" : (cell.inMonth ? theme.text : theme.muted)
                        font.pixelSize: 12
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: cell.allowed
                        onClicked: dialog.choose(cell.day)
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            CorExpiryWrapField {
                id: hourField
                objectName: "expiryHour"
                from: 0
                to: 23
                value: 12
            }
            Text { text: ":"; color: theme.text; font.pixelSize: 14 }
            CorExpiryWrapField {
                id: minuteField
                objectName: "expiryMinute"
                from: 0
                to: 59
                value: 0
            }
        }
    }

    Text {
        objectName: "expiryError"
        Layout.fillWidth: true
        visible: dialog.errorText.length > 0
        text: dialog.errorText
        color: theme.danger
        wrapMode: Text.Wrap
        font.pixelSize: 12
    }

    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "expiryCancel"
            text: i18n.t("Cancel")
            Layout.preferredWidth: 96
            Layout.preferredHeight: 40
            onClicked: dialog.close()
        },
        CorButton {
            objectName: "expirySave"
            text: dialog.share ? i18n.t("Share and copy link") : i18n.t("Save")
            variant: "primary"
            Layout.preferredWidth: dialog.share ? 170 : 110
            Layout.preferredHeight: 40
            onClicked: dialog.save()
        }
    ]
}
