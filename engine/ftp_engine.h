#pragma once
#include <QObject>
#include <QString>
#include <QThread>

class RCloneWrapper;

// The one backend object of the window.
class FTPEngine : public QObject {
    Q_OBJECT
public:
    explicit FTPEngine(const QString& working_dir = ".", const QString& version = "0.0.0", QObject* parent = nullptr);
    ~FTPEngine() override;

    QThread* rclone_thread = nullptr;
    RCloneWrapper* rclone = nullptr;

public slots:
    void load_defaults();
    // Runs its work once, however often it is called.
    void shutdown();

private:
    QString _working_dir;
    QString _version;
    bool _shut_down = false;
};
