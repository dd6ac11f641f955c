#pragma once
// Shared set-up of the engine tests: one Qt application per process, a
// private working folder, the fake service and an in-memory credential store.
#include "engine/app_links.h"
#include "support/engine_access.h"
#include "engine/ftp_engine.h"
#include "rclone/rclone_wrapper.h"
#include "support/fake_service/fake_service.h"
#include "support/one_app.h"
#include "support/time_scale.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

inline QCoreApplication* app()
{
    return one_app<QCoreApplication>("engine_tests");
}

// Collects every log line written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard lock(mutex());
        lines().clear();
        _previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(_previous); }
    static std::vector<std::string> all()
    {
        std::lock_guard lock(mutex());
        return lines();
    }
    static std::string joined()
    {
        std::string out;
        for (const auto& l : all())
            out += l + "\n";
        return out;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        std::lock_guard lock(mutex());
        lines().push_back(msg.toStdString());
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    QtMessageHandler _previous = nullptr;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        // Each test's engine keeps its Vault and preview files in a runtime folder of its own:
        // an engine wipes its user's private folders when it starts, and tests run side by side.
        const QString runtime = dir.filePath("runtime");
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        crv::http::set_ca_file(crvtest::test_ca_file("cacert.pem"));
        // Bounds a loaded two-core machine keeps to; a test of the time-out itself sets its own.
        crv::engine::api_timeouts().login_ms = 15000 * crvtest::time_scale();
        crv::engine::api_timeouts().call_ms = 15000 * crvtest::time_scale();
        point_at(fake.site_root());
        crv::engine::reset_app_links();
        auto& links = crv::engine::app_links();
        links.rclone_path = [] { return QStringLiteral("/usr/bin/rclone"); };
        const QString conf = dir.filePath("rcfscor.conf");
        links.rclone_config_path = [conf] { return conf; };
        store = std::make_shared<crv::engine::MemoryCredentialStore>();
        crv::engine::set_credential_store_factory([s = store] { return s; });
        fake.add_user("alice", "s3cret-Pa55");
    }
    void TearDown() override
    {
        engine.reset();
        crv::engine::set_credential_store_factory(nullptr);
    }

    // Points rclone at the stand-in over `storage`, holding the given folders
    // and one small text file.
    static void use_shim_storage(const QTemporaryDir& storage, const QStringList& folders, const QString& file)
    {
        for (const QString& folder : folders)
            QDir(storage.path()).mkpath(folder);
        QFile f(storage.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello");
        f.close();
        qputenv("CRV_SHIM_ROOT", storage.path().toUtf8());
        crv::engine::app_links().rclone_path = [] { return QStringLiteral(CRV_RCLONE_SHIM); };
    }

    static void point_at(const std::string& root) { qputenv("CRV_SITE_ROOT", QByteArray::fromStdString(root)); }

    FTPEngine& make_engine()
    {
        engine = std::make_unique<FTPEngine>(dir.path(), "1.2.3");
        return *engine;
    }

    // Answers the configuration request as a working wrapper would.
    void answer_config_with(bool ok, const QString& message = QString())
    {
        QObject::disconnect(engine->rclone(), &RCloneWrapper::configCreated, engine.get(), nullptr);
        QObject::connect(engine.get(), &FTPEngine::rclone_create_config, engine.get(),
                         [e = engine.get(), ok, message](const QString&, const QString&, const QString&) {
                             QMetaObject::invokeMethod(
                                 e, [e, ok, message] { FTPEngineTestAccess::config_creation_status(*e, ok, message); },
                                 Qt::QueuedConnection);
                         });
    }

    QTemporaryDir dir;
    crvtest::FakeService fake;
    std::shared_ptr<crv::engine::MemoryCredentialStore> store;
    std::unique_ptr<FTPEngine> engine;
};

}  // namespace enginetest
