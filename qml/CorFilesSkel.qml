import QtQuick
import QtQuick.Controls

// A placeholder block; the page's sweep moves a soft light band across it.
Rectangle {
    id: skel
    color: theme.surfaceAlt
    clip: true
    Rectangle {
        readonly property real band: Math.max(40, skel.width * 0.6)
        width: band
        height: skel.height
        x: -band + page.skeletonPhase * (skel.width + 2 * band)
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.5; color: theme.dark ? "#14ffffff" : "#aaffffff" }
            GradientStop { position: 1; color: "transparent" }
        }
    }
}
