#pragma once
// The document preview's web engine, started only when a preview first needs it.
//
// The web engine asks for a GL context shared by every window. Made at start-up, that
// context loads the machine's GL driver (Mesa with its LLVM, some 50 MB resident) in
// every run, although the window draws in software and most runs open no document.
#include <QObject>

namespace crv {

class WebEngineStarter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Makes the shared context once; the window calls it before it loads a web view.
    Q_INVOKABLE void prepare();
};

}  // namespace crv
