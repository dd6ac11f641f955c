import QtQuick

// A placeholder block of the light listing, as the page's (CorFilesSkel): a soft light band
// sweeps over it once per `phase` turn.
Rectangle {
    id: skel
    property real phase: 0
    color: theme.surfaceAlt
    clip: true
    Rectangle {
        readonly property real band: Math.max(40, skel.width * 0.6)
        width: band
        height: skel.height
        x: -band + skel.phase * (skel.width + 2 * band)
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.5; color: theme.dark ? "#14ffffff" : "#aaffffff" }
            GradientStop { position: 1; color: "transparent" }
        }
    }
}
