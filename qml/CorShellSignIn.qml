import QtQuick

// The sign-in card of the first frame, in plain Qt Quick items. It takes what a quick person
// types and the stored account until the account page is made, which then takes both over.
Rectangle {
    id: card
    property alias userText: userField.text
    property alias passwordText: passwordField.text
    property bool userTouched: false
    property bool passwordTouched: false
    // Return in the password field before the account page is there: it signs in once made.
    property bool submitted: false
    // Where the stored account's reading and its sign-in stood before the account page was made.
    property bool dataTold: false
    property bool busy: false
    // The field typed in last: the card loses its focus as it hides, before the page takes over.
    property Item focusedInput: null
    // The chosen language as the account page's picker names it.
    readonly property string languageName: {
        var rows = i18n.languages
        for (var i = 0; i < rows.length; ++i)
            if (rows[i].code === i18n.code)
                return rows[i].nativeName
        return ""
    }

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
                userField.text = username
            if (!card.passwordTouched)
                passwordField.text = password
        }
        function onQmlLoginBusy(busy) { card.busy = busy }
    }

    // Laid out as the account page's card, item for item, so nothing moves when it takes over.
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
        Column {
            width: parent.width
            spacing: 6
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: i18n.t("Username")
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: theme.text
            }
            CorShellField {
                id: userField
                width: parent.width
                placeholder: i18n.t("Your Corvane username")
                inputName: "shellUserField"
                nextTab: passwordField.input
                onEdited: card.userTouched = true
                onFocused: card.focusedInput = userField.input
                onAccepted: passwordField.input.forceActiveFocus()
            }
        }
        Column {
            width: parent.width
            spacing: 6
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: i18n.t("Password")
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: theme.text
            }
            CorShellField {
                id: passwordField
                width: parent.width
                placeholder: i18n.t("Password")
                inputName: "shellPasswordField"
                secret: true
                backTab: userField.input
                onEdited: card.passwordTouched = true
                onFocused: card.focusedInput = passwordField.input
                onAccepted: card.submitted = true
            }
        }
        Item {
            width: parent.width
            height: 44
            Rectangle {
                y: 4
                width: parent.width
                height: 40
                radius: theme.radius
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: theme.accent }
                    GradientStop { position: 1; color: theme.accent2 }
                }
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
        // The language row and the links, drawn as they will be; they take clicks once made.
        Item {
            width: parent.width
            height: 34
            CorIcon {
                anchors.left: parent.left
                anchors.verticalCenter: languageBox.verticalCenter
                name: "globe"
                size: 14
                color: theme.muted
            }
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 22
                anchors.verticalCenter: languageBox.verticalCenter
                text: i18n.t("Language")
                font.pixelSize: 12
                color: theme.muted
            }
            Rectangle {
                id: languageBox
                anchors.right: parent.right
                y: 2
                width: 180
                height: 32
                radius: theme.radius
                color: theme.surface
                border.width: 1
                border.color: theme.border
                CorIcon {
                    id: globe
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "globe"
                    size: 14
                    color: theme.muted
                }
                Text {
                    anchors.left: globe.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.rightMargin: 30
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.languageName
                    font.pixelSize: 13
                    color: theme.text
                    elide: Text.ElideRight
                }
                CorIcon {
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron-down"
                    size: 14
                    color: theme.muted
                }
            }
        }
        Item {
            width: parent.width
            height: forgot.height
            Text {
                id: forgot
                anchors.left: parent.left
                text: i18n.t("Forgot password?")
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: theme.accent
            }
            Text {
                anchors.right: parent.right
                text: i18n.t("Create an account")
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: theme.accent
            }
        }
    }
}
