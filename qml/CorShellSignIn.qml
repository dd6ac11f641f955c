import QtQuick

// The sign-in card of the first frame, in plain Qt Quick items. It takes what a quick person
// types and the stored account until the account page is made, which then takes both over.
Rectangle {
    id: card
    property alias userText: userInput.text
    property alias passwordText: passwordInput.text
    property bool userTouched: false
    property bool passwordTouched: false
    // Return in the password field before the account page is there: it signs in once made.
    property bool submitted: false
    // Where the stored account's reading and its sign-in stood before the account page was made.
    property bool dataTold: false
    property bool busy: false
    // The field typed in last: the card loses its focus as it hides, before the page takes over.
    property Item focusedInput: null

    width: 440
    height: column.height + 56
    anchors.verticalCenterOffset: -30
    radius: theme.radiusLarge
    color: theme.surface
    border.width: 1
    border.color: theme.border

    Connections {
        target: ftpEngine
        function onQmlDataReady(username, password) {
            card.dataTold = true
            if (!card.userTouched)
                userInput.text = username
            if (!card.passwordTouched)
                passwordInput.text = password
        }
        function onQmlLoginBusy(busy) { card.busy = busy }
    }

    Column {
        id: column
        x: 28
        y: 28
        width: card.width - 56
        spacing: 14
        Rectangle {
            anchors.left: parent.left
            width: 48
            height: 48
            radius: 14
            color: theme.accent
            Image {
                anchors.fill: parent
                anchors.margins: 8
                source: "qrc:/icons/resources/icon_large.png"
                sourceSize.width: 64
                sourceSize.height: 64
                fillMode: Image.PreserveAspectFit
            }
        }
        Column {
            width: parent.width
            spacing: 3
            Text {
                width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: i18n.t("Welcome back")
                font.pixelSize: 22
                font.family: theme.fontDisplay
                font.weight: Font.DemiBold
                color: theme.text
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: i18n.t("Sign in with your Corvane username and password.")
                font.pixelSize: 13
                color: theme.muted
                wrapMode: Text.Wrap
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: i18n.t("Username")
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: theme.text
        }
        Rectangle {
            width: parent.width
            height: 38
            radius: theme.radius
            color: theme.surface
            border.width: 1
            border.color: userInput.activeFocus ? theme.accent : theme.border
            TextInput {
                id: userInput
                objectName: "shellUserField"
                anchors.fill: parent
                leftPadding: 12
                rightPadding: 12
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 13
                color: theme.text
                selectionColor: theme.accent
                selectedTextColor: "#ffffff"
                clip: true
                onTextEdited: card.userTouched = true
                onActiveFocusChanged: if (activeFocus) card.focusedInput = userInput
                onAccepted: passwordInput.forceActiveFocus()
                KeyNavigation.tab: passwordInput
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: i18n.t("Password")
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: theme.text
        }
        Rectangle {
            width: parent.width
            height: 38
            radius: theme.radius
            color: theme.surface
            border.width: 1
            border.color: passwordInput.activeFocus ? theme.accent : theme.border
            TextInput {
                id: passwordInput
                objectName: "shellPasswordField"
                anchors.fill: parent
                leftPadding: 12
                rightPadding: 12
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 13
                color: theme.text
                echoMode: TextInput.Password
                clip: true
                onTextEdited: card.passwordTouched = true
                onActiveFocusChanged: if (activeFocus) card.focusedInput = passwordInput
                onAccepted: card.submitted = true
                KeyNavigation.backtab: userInput
            }
        }
        Rectangle {
            width: parent.width
            height: 40
            radius: theme.radius
            color: theme.accent
            Text {
                anchors.centerIn: parent
                text: card.busy ? i18n.t("Signing in…") : i18n.t("Sign in")
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "#ffffff"
            }
            TapHandler { onTapped: card.submitted = true }
        }
    }
}
