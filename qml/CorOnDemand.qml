import QtQuick

// A dialog, picker or menu made the first time it is asked for and kept from then on. A page
// holds many that a person may never open, and making them all with the page held up its
// first show.
QtObject {
    id: onDemand
    // What to make; written as the one child of this object.
    default property Component component: null
    // The item the part belongs to: a popup opens over it and takes its position from it.
    property Item host: null
    // The part once made; null until then.
    property QtObject item: null

    function get() {
        if (item === null && component !== null) {
            item = component.createObject(host)
            if (item === null)
                console.warn("A part of the page could not be made: " + component.errorString())
        }
        return item
    }
}
