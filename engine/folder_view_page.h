#pragma once
// What the file page tells its folder view: the account state, whether the page is made
// and on screen, and whether it uploads into the folder. Only the page writes it.
#include <QObject>

namespace crv::engine {

class FolderPageState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected WRITE set_connected NOTIFY connectedChanged)
    Q_PROPERTY(bool pageComplete READ page_complete WRITE set_page_complete NOTIFY pageChanged)
    Q_PROPERTY(bool shown READ shown WRITE set_shown NOTIFY pageChanged)
    Q_PROPERTY(bool uploading READ uploading WRITE set_uploading NOTIFY uploadingChanged)

public:
    explicit FolderPageState(QObject* parent = nullptr) : QObject(parent) {}

    bool connected() const { return _connected; }
    void set_connected(bool on);
    bool page_complete() const { return _complete; }
    void set_page_complete(bool on);
    bool shown() const { return _shown; }
    void set_shown(bool on);
    bool uploading() const { return _uploading; }
    void set_uploading(bool on);

signals:
    void connectedChanged();
    void pageChanged();
    void uploadingChanged();

private:
    bool _connected = false;
    bool _complete = false;
    bool _shown = false;
    bool _uploading = false;
};

}  // namespace crv::engine
