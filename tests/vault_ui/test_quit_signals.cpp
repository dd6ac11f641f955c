// A signal that ends the process while a Vault picture is previewed, a Vault film plays in the
// player helper or a Vault upload waits on the file server: the process ends as Quit ends it, no
// decrypted byte is left on disk and no helper plays on.
#include "controller_fixture.h"
#include "support/signalled_child.h"

#include "base/private_folders.h"

#include <QDir>
#include <QProcess>

using namespace uitest;
namespace fs = std::filesystem;

namespace {

QStringList local(const fs::path& p)
{
    return {QString::fromStdString(p.string())};
}

// Files below `dir` (those below `skip` aside) that hold `plain`.
std::vector<std::string> files_holding(const fs::path& dir, const Bytes& plain, const fs::path& skip = {})
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!skip.empty() && it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && vt::read_file(it->path()) == plain)
            found.push_back(it->path().string());
    }
    return found;
}

// Child side: the situation, the app's own wait for a signal, then the engine's shutdown of the
// Vault; what is left is checked here, and a failure shows in the exit code.
void run_situation(const QString& situation)
{
    Ctl t(device_keys());
    const Bytes plain = vt::pattern(40000, 7);
    QString shown;
    QList<qint64> started;
    if (situation == "player") {
        t.put("V/film.mkv", plain, 5);
        ASSERT_TRUE(t.unlock_now());
        t.host->fn.launch_media_helper = [&](const QString& path, const QString&, const QString&) {
            shown = path;
            qint64 pid = 0;
            QProcess::startDetached("sleep", {"300"}, QString(), &pid);
            started << pid;
            return pid;
        };
        t.c->open_file(t.row_text(t.row("V", "film.mkv")));
        ASSERT_TRUE(until([&] { return started.size() == 1; }, 30));
    } else if (situation == "preview") {
        t.put("V/photo.png", plain, 4);
        ASSERT_TRUE(t.unlock_now());
        t.c->open_file(t.row_text(t.row("V", "photo.png")));
        ASSERT_TRUE(until([&] { return t.count(t.previews) == 1; }, 30));
        shown = t.previews[0][4];
        ASSERT_TRUE(fs::exists(shown.toStdString()));
    } else {
        t.c->in_vault("V");
        const fs::path source = t.root / "source" / "a.txt";
        fs::create_directories(source.parent_path());
        vt::write_file(source, plain);
        // The file server takes the part and does not answer.
        t.service.answer_next("/vupload", crvtest::FakeService::slow(600000, crvtest::HttpResponse::text("", 200)));
        ASSERT_TRUE(t.c->route_upload(local(source), "V"));
        ASSERT_TRUE(until([&] { return t.service.count("/vupload") >= 1; }, 60));
    }
    EXPECT_EQ(crvtest::wait_for_signal_as_the_app_does(started), 0);
    t.c->shutdown();
    if (!shown.isEmpty()) {
        EXPECT_FALSE(fs::exists(shown.toStdString()));
    }
    if (situation == "upload") {
        EXPECT_TRUE(until([&] { return t.uploads_done == 1; }, 15));
        EXPECT_EQ(t.store.uploads(), 0) << "a stopped upload is not completed";
    }
    // The person's own file is where it was; no decrypted copy anywhere else.
    const fs::path root = (t.root / "source").parent_path();
    EXPECT_EQ(files_holding(root, plain, t.root / "source"), std::vector<std::string>{});
    EXPECT_EQ(files_holding(QDir::tempPath().toStdString(), plain, t.root / "source"), std::vector<std::string>{});
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        EXPECT_EQ(files_holding(runtime.toStdString(), plain), std::vector<std::string>{});
    }
}

}  // namespace

// SIGTERM (a logout) to the process, SIGINT (Ctrl+C) and SIGHUP (a closed terminal) to its group.
TEST(VaultQuitSignals, NothingDecryptedIsLeftAfterASignal)
{
    const QString situation = crvtest::signalled_situation();
    if (!situation.isEmpty()) {
        run_situation(situation);
        return;
    }
    const std::tuple<int, bool> cases[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, true}};
    for (const char* s : {"preview", "player", "upload"}) {
        for (const auto& [sig, to_group] : cases) {
            SCOPED_TRACE(std::string(s) + " " + std::to_string(sig));
            const auto run =
                crvtest::run_signalled("VaultQuitSignals.NothingDecryptedIsLeftAfterASignal", s, sig, to_group);
            EXPECT_TRUE(run.ready) << run.output.toStdString();
            EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
            for (qint64 pid : run.started) {
                EXPECT_TRUE(until([&] { return !crv::process_alive(pid); }, 5)) << "the helper plays on";
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }
}
