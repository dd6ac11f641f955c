/*
 * Lets the versions controller run without a real engine. FakeEngine keeps a queue of scripted
 * answers per operation, records the calls it gets and writes down its own transfer signals as
 * text. ScriptedVersionsHost is the controller's way to it: requests go through the functions in
 * Services, and transfer reports come back as signals of the engine. make_controller joins these
 * parts. One mutex guards the scripts and both records, since calls may come from worker threads.
 */
#pragma once
// What the versions controller sees of an engine: an API it answers from a
// script, and the transfer signals it records.
#include "controllers/versions_controller.h"
#include "support/one_app.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace versionstest {

using Json = nlohmann::ordered_json;

inline QCoreApplication* app()
{
    return one_app<QCoreApplication>("controllers_tests");
}

// Holds the parameters in the order they were sent, so a test can compare the order as well as the
// values.
struct Call {
    std::string op;
    std::vector<std::pair<std::string, std::string>> params;
    // Gives the first value under the name. The text "<absent>" keeps a parameter that was not
    // sent apart from one sent empty.
    std::string param(const std::string& n) const
    {
        for (const auto& [k, v] : params)
            if (k == n)
                return v;
        return "<absent>";
    }
};

class FakeEngine : public QObject {
    Q_OBJECT
signals:
    void qmlAccountInfoReady(const QString& accountJson);
    void qmlTransferStarted(const QString& name);
    void qmlTransferProgress(const QString& name, double progress, int filesDone, int filesTotal,
                             const QString& message);
    void qmlTransferFinished(const QString& name, bool success, const QString& message);

public:
    // The engine listens to its own signals. Direct connections write the line on the emitting
    // thread before emit returns, so the log is complete without an event loop.
    FakeEngine()
    {
        connect(
            this, &FakeEngine::qmlTransferStarted, this, [this](const QString& n) { log("started " + n); },
            Qt::DirectConnection);
        // The fraction and the file counts are left out of the line, so a test does not depend on
        // how often or how finely progress is reported.
        connect(
            this, &FakeEngine::qmlTransferProgress, this,
            [this](const QString& n, double, int, int, const QString& m) { log("progress " + n + "|" + m); },
            Qt::DirectConnection);
        connect(
            this, &FakeEngine::qmlTransferFinished, this,
            [this](const QString& n, bool ok, const QString& m) {
                // The three texts are filled in with one arg call. Chained calls would search the
                // inserted texts again and could replace a %2 that is part of a file name.
                log(QString("finished %1 %2 %3").arg(n, ok ? "ok" : "failed", m));
            },
            Qt::DirectConnection);
    }
    // Answers in order for one operation; the last one stays. nullopt: no answer.
    void answer(const std::string& op, std::optional<Json> a)
    {
        std::lock_guard lock(mutex);
        scripts[op].push_back(std::move(a));
    }
    // Records the call first, so that one without an answer is seen too. An operation with no
    // script gets nullopt, just like a scripted missing answer.
    std::optional<Json> api_get(const QString& op, const crv::versions::ApiParams& params)
    {
        std::lock_guard lock(mutex);
        Call c{op.toStdString(), {}};
        // Values are kept as text, so the tests compare what the parameter reads as and not its
        // type.
        for (const auto& [k, v] : params)
            c.params.emplace_back(k.toStdString(), v.toString().toStdString());
        calls.push_back(c);
        auto& q = scripts[c.op];
        if (q.empty())
            return std::nullopt;
        std::optional<Json> a = q.front();
        // The front answer is dropped only while another one follows. With A and B queued, three
        // calls get A, B and B.
        if (q.size() > 1)
            q.pop_front();
        return a;
    }
    // Returns copies made under the lock, so the result stays valid while workers go on calling.
    std::vector<Call> calls_for(const std::string& op)
    {
        std::lock_guard lock(mutex);
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.op == op)
                out.push_back(c);
        return out;
    }
    void log(const QString& line)
    {
        std::lock_guard lock(mutex);
        transfers << line;
    }
    QStringList transfer_log()
    {
        std::lock_guard lock(mutex);
        return transfers;
    }
    struct Services;
    Services services();

    // Guards scripts, calls and transfers. It is not recursive, and the transfer signals lead
    // straight into log, which locks it, so no signal may be emitted while it is held. Tests that
    // touch the fields directly need idle workers.
    std::mutex mutex;
    std::map<std::string, std::deque<std::optional<Json>>> scripts;
    std::vector<Call> calls;
    QStringList transfers;
};

// The test's choices for one controller's host.
struct FakeEngine::Services {
    std::function<std::optional<Json>(const QString&, const crv::versions::ApiParams&)> api_get;
    std::function<QString(const QString&)> normalize_api_path;  // empty: the path as it is
    QString db_path;
    std::function<cor_vault::CorVault*()> vault;  // empty: there is no Vault controller
};

// The function captures this engine by address, so the engine must outlive any host using it. The
// other choices stay empty until the test fills them in.
inline FakeEngine::Services FakeEngine::services()
{
    Services s;
    s.api_get = [this](const QString& op, const crv::versions::ApiParams& p) { return api_get(op, p); };
    return s;
}

// A versions host that answers from the fake engine and shows its transfers there.
class ScriptedVersionsHost : public crv::versions::VersionsHost {
public:
    // Passes the engine's account signal on as the host's own. The engine is held by reference and
    // must live longer than the host.
    ScriptedVersionsHost(FakeEngine& eng, FakeEngine::Services s) : _eng(eng), _s(std::move(s))
    {
        connect(&eng, &FakeEngine::qmlAccountInfoReady, this, &VersionsHost::accountInfoReady);
    }
    std::optional<Json> api_get(const QString& op, const crv::versions::ApiParams& params) override
    {
        return _s.api_get(op, params);
    }
    QString api_path(const QString& path) const override
    {
        return _s.normalize_api_path ? _s.normalize_api_path(path) : path;
    }
    cor_vault::CorVault* vault() override
    {
        // A missing function means that there is no controller and throws. A function that returns
        // null is a different case and is passed on.
        if (!_s.vault)
            throw std::runtime_error("no Vault controller");
        return _s.vault();
    }
    void decrypt_version(cor_vault::CorVault*, const crv::versions::VersionLink&, const std::filesystem::path&,
                         const crv::versions::Progress&, const crv::versions::Cancelled&) override
    {
        throw std::runtime_error("no Vault reader in this test");
    }
    void note_path(const QString&, const QString&) override {}
    void transfer_started(const QString& title) override { emit _eng.qmlTransferStarted(title); }
    void transfer_progress(const QString& title, double progress, const QString& message) override
    {
        // The host's report has no file counts, so the signal carries zeros for them.
        emit _eng.qmlTransferProgress(title, progress, 0, 0, message);
    }
    void transfer_finished(const QString& title, bool success, const QString& message) override
    {
        emit _eng.qmlTransferFinished(title, success, message);
    }

private:
    FakeEngine& _eng;
    FakeEngine::Services _s;
};

inline std::unique_ptr<VersionsController> make_controller(FakeEngine& eng, FakeEngine::Services s)
{
    // The path is copied before s is moved. Read inside the call below, it could already be empty,
    // because C++ does not fix the order in which arguments are evaluated.
    const QString db = s.db_path;
    return std::make_unique<VersionsController>(std::make_unique<ScriptedVersionsHost>(eng, std::move(s)), db);
}

inline Json ok(Json result = Json::object())
{
    return Json{{"status", 200}, {"msg", "OK"}, {"result", result}};
}
// The same envelope as ok, but without a result member.
inline Json refused(int status, const std::string& msg)
{
    return Json{{"status", status}, {"msg", msg}};
}

}  // namespace versionstest
