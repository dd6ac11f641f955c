import QtQuick
import QtWebEngine

// A document viewer's page for the preview pane; loaded on demand by its host.
WebEngineView {
    id: view
    objectName: "webPreview"
    property string previewUrl: ""
    url: previewUrl
    settings.playbackRequiresUserGesture: false
    settings.localContentCanAccessRemoteUrls: true
    settings.localContentCanAccessFileUrls: false
    // A local copy of a PDF shows in the built-in viewer.
    settings.pluginsEnabled: true
    settings.pdfViewerEnabled: true
}
