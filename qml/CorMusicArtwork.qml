import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    gradient: Gradient {
        GradientStop { position: 0.0; color: panel.artworkStops[0] }
        GradientStop { position: 0.55; color: panel.artworkStops[1] }
        GradientStop { position: 1.0; color: panel.artworkStops[2] }
    }
}
