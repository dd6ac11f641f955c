#pragma once
// Engine signed in against the fake service with a file tree; rclone requests
// are recorded instead of reaching the wrapper.
#include "engine/engine_files.h"
#include "engine_fixture.h"
#include "support/fake_service/fake_drive.h"

#include <QThread>

#include <functional>
#include <list>
#include <vector>
#include "support/time_scale.h"

namespace enginetest {

using Args = QVariantList;

// Signals gathered on the test's thread, whatever thread emitted them.
class SignalLog : public QObject {
public:
    template <typename Sender, typename Signal>
    std::vector<Args>& record(Sender* e, Signal signal)
    {
        auto& out = _lists.emplace_back();
        QObject::connect(
            e, signal, this, [&out](auto... a) { out.push_back(Args{QVariant::fromValue(a)...}); },
            Qt::QueuedConnection);
        return out;
    }

private:
    std::list<std::vector<Args>> _lists;
};

// Polls `done` with a bound, handling no event: for what a worker does on its own.
inline bool poll_until(const std::function<bool()>& done, int ms = 5000)
{
    ms *= crvtest::time_scale();
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(2);
    }
    return true;
}
// The same, handling events meanwhile.
inline bool wait_until(const std::function<bool()>& done, int ms = 5000)
{
    return poll_until(
        [&] {
            if (done())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return false;
        },
        ms);
}

// Lets queued signals arrive for a while (to see that nothing more came).
inline void settle(int ms = 300)
{
    wait_until([] { return false; }, ms);
}

class FilesTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        make_engine();
        engine->account().set_credentials("alice", QString());
        engine->account().set_credentials(QString(), "s3cret-Pa55");
        engine->account().set_session_id(QString::fromStdString(fake.open_session("alice")));
        QObject::disconnect(engine.get(), nullptr, engine->rclone(), nullptr);
        crv::engine::files::download_folder() = [d = dir.filePath("home/Downloads/CorvaneSync")] { return d; };
    }

    static crvtest::Json parse(const QVariant& v) { return crvtest::Json::parse(v.toString().toStdString()); }
    static std::vector<std::string> names(const crvtest::Json& rows)
    {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r["Name"].get<std::string>());
        return out;
    }

    crvtest::FakeDrive drive{fake};
    SignalLog rec;
};

}  // namespace enginetest
