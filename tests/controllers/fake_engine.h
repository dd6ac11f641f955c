#pragma once
// What the versions controller sees of an engine: an API it answers from a
// script, and the transfer signals it records.
#include "controllers/versions_controller.h"
#include "support/one_app.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace versionstest {

using Json = nlohmann::ordered_json;

inline QCoreApplication* app()
{
    return one_app<QCoreApplication>("controllers_tests");
}

struct Call {
    std::string op;
    std::vector<std::pair<std::string, std::string>> params;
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
    FakeEngine()
    {
        connect(
            this, &FakeEngine::qmlTransferStarted, this, [this](const QString& n) { log("started " + n); },
            Qt::DirectConnection);
        connect(
            this, &FakeEngine::qmlTransferProgress, this,
            [this](const QString& n, double, int, int, const QString& m) { log("progress " + n + "|" + m); },
            Qt::DirectConnection);
        connect(
            this, &FakeEngine::qmlTransferFinished, this,
            [this](const QString& n, bool ok, const QString& m) {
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
    std::optional<Json> api_get(const QString& op, const crv::versions::ApiParams& params)
    {
        std::lock_guard lock(mutex);
        Call c{op.toStdString(), {}};
        for (const auto& [k, v] : params)
            c.params.emplace_back(k.toStdString(), v.toString().toStdString());
        calls.push_back(c);
        auto& q = scripts[c.op];
        if (q.empty())
            return std::nullopt;
        std::optional<Json> a = q.front();
        if (q.size() > 1)
            q.pop_front();
        return a;
    }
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
    crv::versions::VersionsServices services()
    {
        crv::versions::VersionsServices s;
        s.api_get = [this](const QString& op, const crv::versions::ApiParams& p) { return api_get(op, p); };
        return s;
    }

    std::mutex mutex;
    std::map<std::string, std::deque<std::optional<Json>>> scripts;
    std::vector<Call> calls;
    QStringList transfers;
};

inline Json ok(Json result = Json::object())
{
    return Json{{"status", 200}, {"msg", "OK"}, {"result", result}};
}
inline Json refused(int status, const std::string& msg)
{
    return Json{{"status", status}, {"msg", msg}};
}

}  // namespace versionstest
