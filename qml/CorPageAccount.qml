import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

Page {
    id: page
    // Read outside any Image: inside one, `status` names the image's own loading state.
    readonly property string accountAvatar: status.avatarUrl ? status.avatarUrl : ""
    property string loginError: ""
    property bool loginBusy: false

    background: Rectangle { color: theme.bg }

    function submitLogin() {
        loginError = ""
        var user = userField.text.trim()
        if (user.length === 0 || passwordField.text.length === 0) {
            loginError = i18n.t("Enter both your username and password.")
            return
        }
        loginBusy = true
        ftpEngine.try_connect(user, passwordField.text)
    }
    // The first frame's card: what was typed there, its focus, and the stored account's reading.
    function takeTyped(card) {
        if (card.userTouched || card.dataTold) {
            userField.text = card.userText
            userField.touched = card.userTouched
        }
        if (card.passwordTouched || card.dataTold) {
            passwordField.text = card.passwordText
            passwordField.touched = card.passwordTouched
        }
        if (card.busy)
            loginBusy = true
        var typing = card.focusedInput
        if (typing) {
            var field = typing.objectName === "shellUserField" ? userField : passwordField
            field.forceActiveFocus()
            field.cursorPosition = typing.cursorPosition
        }
        if (card.dataTold)
            mainApp.checkForUpdates()
        if (card.submitted)
            submitLogin()
    }
    function shortDate(value) {
        if (value === undefined || value === null || String(value) === "")
            return i18n.t("Unavailable")
        return mainApp.formatDate(value, true)
    }
    function datePart(value) {
        if (value === undefined || value === null || String(value) === "")
            return i18n.t("Unavailable")
        return mainApp.formatDate(value, false)
    }
    function numberLabel(value) {
        var n = Number(value)
        if (value === undefined || value === null || isNaN(n))
            n = 0
        return Math.round(n).toLocaleString(i18n.locale, "f", 0)
    }
    function typeTotal() {
        var rows = status.typeUsage || []
        var sum = 0
        for (var i = 0; i < rows.length; ++i) {
            var v = Number(rows[i].size)
            sum += isNaN(v) ? 0 : v
        }
        return sum
    }
    function refreshStorageChart() {
    }
    function share(used, total) {
        return total > 0 ? Math.max(0, Math.min(1, used / total)) : 0
    }

    Connections {
        target: ftpEngine
        function onQmlDataReady(username, password) {
            // What the person already typed wins over the stored account.
            if (!userField.touched)
                userField.text = username
            if (!passwordField.touched)
                passwordField.text = password
            mainApp.checkForUpdates()
        }
        function onQmlUserAuthState(username, password, isConnected, reason) {
            status.connected = isConnected
            status.username = username
            page.loginBusy = false
            page.loginError = isConnected ? "" : (reason ? i18n.t(String(reason)) : "")
            mainApp.checkForUpdates()
        }
        function onQmlLoginBusy(busy) {
            page.loginBusy = busy
        }
        function onQmlUserAuthDisconnected() {
            status.connected = false
            passwordField.text = ""
            userField.touched = false
            passwordField.touched = false
            page.loginError = ""
            page.loginBusy = false
        }
    }

    // ---- signed out: the sign-in card ----------------------------------
    CorCard {
        id: loginCard
        objectName: "loginCard"
        visible: !status.connected
        width: 440
        height: loginColumn.implicitHeight + 56
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -30

        ColumnLayout {
            id: loginColumn
            anchors.fill: parent
            anchors.margins: 28
            spacing: 14

            Rectangle {
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                radius: 14
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: theme.accent }
                    GradientStop { position: 1; color: theme.accent2 }
                }
                Image {
                    anchors.fill: parent
                    anchors.margins: 8
                    source: "qrc:/icons/resources/logo_64.png"
                    sourceSize.width: 64
                    sourceSize.height: 64
                    fillMode: Image.PreserveAspectFit
                }
            }
            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Text {
                    text: i18n.t("Welcome back")
                    font.pixelSize: 22
                    font.family: theme.fontDisplay
                    font.weight: Font.DemiBold
                    color: theme.text
                }
                Text {
                    Layout.fillWidth: true
                    text: i18n.t("Sign in with your Corvane username and password.")
                    font.pixelSize: 13
                    color: theme.muted
                    wrapMode: Text.Wrap
                }
            }
            Rectangle {
                id: errorBox
                objectName: "loginErrorBox"
                visible: page.loginError.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: errorRow.implicitHeight + 22
                radius: theme.radius
                color: theme.dangerSoft
                border.width: 1
                border.color: Qt.rgba(theme.danger.r, theme.danger.g, theme.danger.b, 0.35)
                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.margins: 11
                    spacing: 10
                    CorIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "alert"
                        size: 16
                        color: theme.danger
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: i18n.t("Sign-in failed")
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: theme.danger
                        }
                        Text {
                            objectName: "loginErrorText"
                            Layout.fillWidth: true
                            text: page.loginError
                            font.pixelSize: 12
                            color: theme.text
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    text: i18n.t("Username")
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: theme.text
                }
                CorTextInput {
                    id: userField
                    objectName: "userField"
                    property bool touched: false
                    onTextEdited: touched = true
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    placeholderText: i18n.t("Your Corvane username")
                    error: page.loginError.length > 0
                    onAccepted: passwordField.forceActiveFocus()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: i18n.t("Password")
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: theme.text
                    }
                    Text {
                        visible: page.loginError.length > 0
                        text: i18n.t("Check this field")
                        font.pixelSize: 11
                        color: theme.danger
                    }
                }
                CorTextInput {
                    id: passwordField
                    objectName: "passwordField"
                    property bool touched: false
                    onTextEdited: touched = true
                    Layout.fillWidth: true
                    Layout.preferredHeight: 38
                    echoMode: TextInput.Password
                    placeholderText: i18n.t("Password")
                    error: page.loginError.length > 0
                    onAccepted: page.submitLogin()
                }
            }
            CorButton {
                objectName: "signInButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                Layout.topMargin: 4
                variant: "primary"
                enabled: !page.loginBusy
                text: page.loginBusy ? i18n.t("Signing in…") : i18n.t("Sign in")
                onClicked: page.submitLogin()
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 2
                spacing: 8
                CorIcon { name: "globe"; size: 14; color: theme.muted }
                Text {
                    Layout.fillWidth: true
                    text: i18n.t("Language")
                    font.pixelSize: 12
                    color: theme.muted
                }
                CorLanguagePicker { objectName: "loginLanguagePicker"; Layout.preferredWidth: 180 }
            }
            RowLayout {
                Layout.fillWidth: true
                CorAccountLinkText { text: i18n.t("Forgot password?"); path: "/?op=forgot_pass" }
                Item { Layout.fillWidth: true }
                CorAccountLinkText { text: i18n.t("Create an account"); path: "/register/" }
            }
        }
    }

    // ---- signed in: the account overview -------------------------------
    // Made when the account first signs in: a signed-out window, and a start that signs in
    // behind the first page a person opens, do not wait for it.
    property Item overviewItem: null
    function makeOverview() {
        if (status.connected && !overviewItem)
            overviewItem = overviewComponent.createObject(page.contentItem)
    }
    Connections {
        target: status
        function onConnectedChanged() { page.makeOverview() }
    }
    Component.onCompleted: makeOverview()
    Component {
        id: overviewComponent
        ScrollView {
            id: overview
            objectName: "accountOverview"
            visible: status.connected
            anchors.fill: parent
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: overview.availableWidth
                spacing: 14

                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    Layout.topMargin: 22
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "accountTitle"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            text: i18n.t("My Account")
                            font.pixelSize: 22
                            font.family: theme.fontDisplay
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        Text {
                            objectName: "accountEmailLine"
                            Layout.fillWidth: true
                            // Set, so that it is mirrored too: a Latin address stays under an Arabic title.
                            horizontalAlignment: Text.AlignLeft
                            text: status.email.length > 0 ? status.email : status.username
                            font.pixelSize: 12
                            color: theme.muted
                            elide: Text.ElideRight
                        }
                    }
                    CorStatusPill { tone: "ok"; text: i18n.t("Connected") }
                    CorButton {
                        objectName: "signOutButton"
                        text: i18n.t("Sign out")
                        iconName: "logout"
                        onClicked: ftpEngine.try_disconnect()
                    }
                }

                GridLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    columns: 2
                    rowSpacing: 14
                    columnSpacing: 14

                    // Profile
                    CorCard {
                        objectName: "profileCard"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 214
                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: 20
                            spacing: 18
                            CorAccountRoundPicture {
                                objectName: "profileAvatar"
                                Layout.preferredWidth: 68
                                Layout.preferredHeight: 68
                                Layout.alignment: Qt.AlignTop
                                source: page.accountAvatar
                                letter: status.username.length > 0 ? status.username.charAt(0).toUpperCase() : "C"
                                letterSize: 26
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                spacing: 6
                                Item {
                                    id: nameRow
                                    Layout.fillWidth: true
                                    implicitHeight: Math.max(nameText.implicitHeight, premiumPill.height)
                                    Text {
                                        id: nameText
                                        objectName: "profileName"
                                        // Only as wide as the name, so the badge sits right after it; elided when both do not fit.
                                        width: Math.min(implicitWidth, nameRow.width - (premiumPill.visible ? premiumPill.width + 8 : 0))
                                        x: page.mirrored ? nameRow.width - width : 0
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: status.username.length > 0 ? status.username : i18n.t("Corvane Account")
                                        font.pixelSize: 20
                                        font.family: theme.fontDisplay
                                        font.weight: Font.DemiBold
                                        color: theme.text
                                        elide: Text.ElideRight
                                    }
                                    CorStatusPill {
                                        id: premiumPill
                                        visible: status.premium
                                        x: page.mirrored ? nameText.x - 8 - width : nameText.width + 8
                                        anchors.verticalCenter: parent.verticalCenter
                                        tone: "ok"
                                        dot: false
                                        text: i18n.t("Premium")
                                    }
                                }
                                Text {
                                    objectName: "profileEmail"
                                    Layout.fillWidth: true
                                    horizontalAlignment: Text.AlignLeft  // mirrored: under the name right to left
                                    text: status.email.length > 0 ? status.email : i18n.t("Email unavailable")
                                    font.pixelSize: 13
                                    color: theme.muted
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "memberLine"
                                    Layout.fillWidth: true
                                    text: i18n.tf("Member since %1", page.datePart(status.memberSince)) + " · "
                                          + i18n.tf("Last sign-in %1", page.shortDate(status.lastLogin))
                                    font.pixelSize: 12
                                    color: theme.muted
                                    elide: Text.ElideRight
                                }
                                RowLayout {
                                    Layout.fillWidth: true
                                    Layout.topMargin: 4
                                    spacing: 10
                                    Repeater {
                                        model: [
                                            { value: page.numberLabel(status.filesCount), label: i18n.t("Files") },
                                            { value: page.numberLabel(status.foldersCount), label: i18n.t("Folders") },
                                            { value: status.premium ? page.datePart(status.premiumExpire) : i18n.t("Free"),
                                              label: status.premium ? i18n.t("Premium renews") : i18n.t("Plan") }
                                        ]
                                        delegate: Rectangle {
                                            required property var modelData
                                            objectName: "profileTile"
                                            Layout.fillWidth: true
                                            Layout.preferredHeight: 46
                                            radius: theme.radius
                                            color: theme.surfaceAlt
                                            border.width: 1
                                            border.color: theme.border
                                            property string valueText: modelData.value
                                            ColumnLayout {
                                                anchors.fill: parent
                                                anchors.margins: 8
                                                spacing: 0
                                                Text {
                                                    Layout.fillWidth: true
                                                    text: modelData.value
                                                    font.pixelSize: 14
                                                    font.weight: Font.DemiBold
                                                    font.family: mainApp.figuresFont(text)
                                                    color: theme.text
                                                    elide: Text.ElideRight
                                                }
                                                Text {
                                                    Layout.fillWidth: true
                                                    text: modelData.label
                                                    font.pixelSize: 11
                                                    color: theme.muted
                                                    elide: Text.ElideRight
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    // Quick actions
                    CorCard {
                        Layout.preferredWidth: 340
                        Layout.preferredHeight: 214
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 16
                            spacing: 0
                            Text {
                                Layout.bottomMargin: 4
                                text: i18n.t("Quick actions")
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: theme.text
                            }
                            Repeater {
                                model: [
                                    { label: "Manage account", path: "/account/" },
                                    { label: "Add more space", path: "/premium/" },
                                    { label: "Contact support", path: "/contact/" }
                                ]
                                delegate: Rectangle {
                                    required property var modelData
                                    Layout.fillWidth: true
                                    Layout.preferredHeight: 30
                                    radius: 6
                                    color: rowArea.containsMouse ? theme.surfaceAlt : "transparent"
                                    RowLayout {
                                        anchors.fill: parent
                                        anchors.leftMargin: 4
                                        anchors.rightMargin: 4
                                        Text {
                                            Layout.fillWidth: true
                                            text: i18n.t(modelData.label)
                                            font.pixelSize: 13
                                            color: theme.text
                                            elide: Text.ElideRight
                                        }
                                        CorIcon { name: "external"; size: 13; color: theme.muted }
                                    }
                                    MouseArea {
                                        id: rowArea
                                        anchors.fill: parent
                                        hoverEnabled: true
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: mainApp.openSite(modelData.path)
                                    }
                                }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 36
                                Text {
                                    Layout.fillWidth: true
                                    text: i18n.t("Language")
                                    font.pixelSize: 13
                                    color: theme.text
                                }
                                CorLanguagePicker { Layout.preferredWidth: 170 }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 30
                                spacing: 8
                                CorIcon {
                                    objectName: "darkModeIcon"
                                    name: status.darkMode ? "moon" : "sun"
                                    size: 14
                                    color: theme.muted
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: i18n.t("Dark mode")
                                    font.pixelSize: 13
                                    color: theme.text
                                }
                                CorSwitch {
                                    objectName: "darkModeSwitch"
                                    checked: status.darkMode
                                    onToggled: {
                                        status.darkMode = checked
                                        ftpEngine.save_dark_mode(checked)
                                    }
                                }
                            }
                            Item { Layout.fillHeight: true }
                        }
                    }

                    // Storage
                    CorCard {
                        objectName: "storageCard"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 212
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 18
                            spacing: 10
                            CorUsageBar {
                                title: i18n.t("Storage")
                                percent: status.storagePercent
                                used: status.storageUsed
                                total: status.storageTotal
                                share: page.share(status.storageUsed, status.storageTotal)
                                fillTo: theme.accent2
                                fillName: "storageFill"
                            }
                            Row {
                                id: segments
                                objectName: "typeSegments"
                                Layout.fillWidth: true
                                Layout.preferredHeight: 10
                                Layout.topMargin: 4
                                spacing: 2
                                visible: page.typeTotal() > 0
                                Repeater {
                                    model: status.typeUsage
                                    delegate: Rectangle {
                                        required property var modelData
                                        readonly property real share: Math.max(0, (Number(modelData.size) || 0)
                                                                               / Math.max(1, page.typeTotal())
                                                                               * (segments.width - 10))
                                        width: share
                                        height: 10
                                        radius: 3
                                        color: modelData.color
                                        visible: share > 1
                                    }
                                }
                            }
                            GridLayout {
                                Layout.fillWidth: true
                                columns: 3
                                columnSpacing: 12
                                rowSpacing: 4
                                Repeater {
                                    model: status.typeUsage
                                    delegate: RowLayout {
                                        required property var modelData
                                        Layout.fillWidth: true
                                        spacing: 6
                                        Rectangle {
                                            Layout.preferredWidth: 8
                                            Layout.preferredHeight: 8
                                            radius: 2
                                            color: modelData.color
                                        }
                                        Text {
                                            objectName: "storageLegend"
                                            Layout.fillWidth: true
                                            // Set, so that it is mirrored too: the English labels stay beside their mark.
                                            horizontalAlignment: Text.AlignLeft
                                            text: i18n.t(modelData.label) + " · " + formatBytes(modelData.size)
                                            font.pixelSize: 11
                                            color: theme.muted
                                            elide: Text.ElideRight
                                        }
                                    }
                                }
                            }
                            Item { Layout.fillHeight: true }
                            Text {
                                Layout.fillWidth: true
                                text: status.premium ? i18n.tf("Premium expires %1", page.shortDate(status.premiumExpire))
                                                     : i18n.t("Free account")
                                font.pixelSize: 12
                                color: theme.muted
                                elide: Text.ElideRight
                            }
                        }
                    }

                    // Bandwidth
                    CorCard {
                        objectName: "bandwidthCard"
                        Layout.preferredWidth: 340
                        Layout.preferredHeight: 212
                        ColumnLayout {
                            anchors.fill: parent
                            anchors.margins: 18
                            spacing: 10
                            CorUsageBar {
                                title: i18n.t("Bandwidth this month")
                                percent: status.bandwidthPercent
                                used: status.bandwidthUsed
                                total: status.bandwidthTotal
                                showTotal: status.bandwidthTotal > 0
                                share: page.share(status.bandwidthUsed, status.bandwidthTotal)
                                fillFrom: theme.success
                                totalName: "bandwidthOf"
                            }
                            Item { Layout.fillHeight: true }
                            Text {
                                objectName: "bandwidthLine"
                                Layout.fillWidth: true
                                text: status.bandwidthTotal > 0
                                      ? i18n.tf("%1 remaining", formatBytes(Math.max(0, status.bandwidthTotal - status.bandwidthUsed)))
                                      : i18n.t("Bandwidth limit unavailable")
                                font.pixelSize: 12
                                color: theme.muted
                                elide: Text.ElideRight
                            }
                        }
                    }
                }

                Item { Layout.preferredHeight: 20 }
            }
        }
    }
}
