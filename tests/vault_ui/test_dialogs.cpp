// The unlock and download summary dialogs in a real QML engine, driving a
// real Vault controller over the fake service.
#include "app/line_icon.h"
#include "controller_fixture.h"
#include "support/qml_host.h"

#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>

using namespace uitest;

namespace {

// Builds a window that holds the five dialogs, with the shared theme and texts spliced in between
// two raw strings. ran counts how often the unlock callback was run, and the tests read it from
// the host object.
QByteArray host_qml()
{
    return R"(
import QtQuick
Window {
    width: 700; height: 600; visible: true
    property int ran: 0
    function openWithCallback() { unlockDialog.openFor(function () { ran++ }) }
)" + QByteArray(crvtest::kQmlThemeAndTexts) +
           R"(
    CorVaultUnlockDialog { id: unlockDialog }
    CorVaultSummaryDialog { id: summaryDialog }
    CorVaultProgressDialog { id: progressDialog }
    CorNewVaultDialog { id: newVaultDialog }
    CorEncryptFolderDialog { id: encryptDialog }
}
)";
}

// The order of the fields matters, as they are destroyed in reverse: the QML objects go first,
// then the property map and the QML engine, and last the controller that the dialogs refer to.
struct Dialogs {
    Ctl t;
    QQmlEngine qml;
    QQmlPropertyMap engine;
    std::unique_ptr<QObject> host;
    // The key answer is passed in so that the service already has it when a dialog first asks.
    // Tests that make or encrypt a Vault pass device_keys() instead of the default.
    explicit Dialogs(Json keys = v1_result()) : t(std::move(keys))
    {
        // Types are looked up when the QML source is compiled, so the icon has to be registered
        // before the component is loaded.
        crv::register_line_icon();
        // The dialogs reach the controller as ftpEngine.vault. A map with this single entry is
        // enough to take the place of the whole engine object.
        engine.insert("vault", QVariant::fromValue<QObject*>(t.c.get()));
        qml.rootContext()->setContextProperty("ftpEngine", &engine);
        QQmlComponent c(&qml);
        // The source comes from memory, but its URL lies in the qml folder, which lets the engine
        // find the dialog types beside it. VaultHost.qml itself need not exist for that.
        c.setData(host_qml(), QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/VaultHost.qml"));
        host.reset(c.create());
        // A fatal assertion cannot be used in a constructor, so the error is only recorded here.
        // Each test then starts with its own assertion on host.
        if (!host)
            ADD_FAILURE() << c.errorString().toStdString();
    }
    // Searches the whole object tree by objectName and gives null when nothing matches, so the
    // names used in the tests have to be kept equal to those in the QML.
    QObject* named(const char* name) { return host->findChild<QObject*>(name); }
    QObject* unlock() { return named("vaultUnlockDialog"); }
    QString error() { return unlock()->property("errorText").toString(); }
    // Sets the field's text and calls the dialog's own submit function, so no keyboard focus or
    // key events are needed.
    void type_and_submit(const std::string& key)
    {
        named("vaultKeyField")->setProperty("text", QString::fromStdString(key));
        QMetaObject::invokeMethod(unlock(), "submit");
    }
};

}  // namespace

TEST(UnlockDialog, WrongKeysShakeThenTheRightKeyUnlocksAndRunsTheCallback)
{
    Dialogs d;
    ASSERT_TRUE(d.host);
    // Opened through the host's function because the callback is JavaScript: it has to be created
    // inside the QML.
    QMetaObject::invokeMethod(d.host.get(), "openWithCallback");
    ASSERT_TRUE(until([&] { return d.unlock()->property("visible").toBool(); }));
    ASSERT_TRUE(until([&] { return d.t.c->keyVersion() == 1; })) << "opening reads the key answer";
    // The field hears of the key answer through the controller's signal, which may come a moment later.
    EXPECT_TRUE(until([&] {
        return d.named("vaultKeyField")->property("placeholderText").toString() == "Your 16-character master key";
    }));

    // Blank: refused in the dialog, nothing is checked.
    d.type_and_submit("   ");
    // Both checks come without a wait. submit has to refuse blanks on the spot, before any worker
    // could be started.
    EXPECT_FALSE(d.t.c->unlocking());
    EXPECT_EQ(d.error(), "That key doesn't open your Vault.");

    // The first key has 16 characters and is simply wrong. The second has 24, six groups of four,
    // which does not fit a version 1 Vault, so the message speaks of the key's length instead.
    const struct {
        std::string key;
        const char* shown;
    } wrong[] = {{"ZZZZ-ZZZZ-ZZZZ-ZZZZ", "That key doesn't open your Vault."},
                 {"AbCd EfGh JkMn PqRs TuVw XyZ2", "Your Vault uses the 16-character key."}};
    for (const auto& w : wrong) {
        d.type_and_submit(w.key);
        // Read directly after submit: the dialog has to be busy from the call on, not only once
        // the worker reports back.
        EXPECT_TRUE(d.unlock()->property("busy").toBool());
        // The controller finishing its check and the dialog showing the error are two steps, so
        // the wait asks for both.
        ASSERT_TRUE(until([&] { return !d.t.c->unlocking() && !d.error().isEmpty(); }, 30)) << w.key;
        EXPECT_EQ(d.error(), w.shown);
        EXPECT_TRUE(d.unlock()->property("visible").toBool());
        EXPECT_TRUE(d.named("vaultKeyField")->property("text").toString().isEmpty()) << "the key leaves the field";
    }

    d.type_and_submit(kV1Key);
    ASSERT_TRUE(until([&] { return !d.unlock()->property("visible").toBool(); }, 30));
    EXPECT_TRUE(d.t.c->unlocked());
    // Exactly one run: the blank and the two wrong keys must not have triggered the callback, and
    // the success must not trigger it twice.
    EXPECT_EQ(d.host->property("ran").toInt(), 1);

    // A lock shows on the controller's state at once.
    d.t.c->lock();
    // Read through the Qt property and not the getter, since the property is what QML bindings
    // see.
    EXPECT_FALSE(d.t.c->property("unlocked").toBool());
}

TEST(UnlockDialog, CancelDuringTheCheckKeepsTheVaultLockedAndRunsNothing)
{
    Dialogs d;
    ASSERT_TRUE(d.host);
    QMetaObject::invokeMethod(d.host.get(), "openWithCallback");
    ASSERT_TRUE(until([&] { return d.unlock()->property("visible").toBool(); }));
    // The right key is used, so it is the cancel and not a wrong key that has to keep the Vault
    // locked.
    d.type_and_submit(kV1Key);
    QMetaObject::invokeMethod(d.named("vaultCancelButton"), "clicked");
    ASSERT_TRUE(until([&] { return !d.t.c->unlocking(); }, 30));
    // The extra pause gives a late signal from the worker time to arrive. Without it the two
    // expectations could pass before a stray unlock or callback came through.
    until([] { return false; }, 0.3);
    EXPECT_FALSE(d.t.c->unlocked());
    EXPECT_EQ(d.host->property("ran").toInt(), 0);
}

TEST(SummaryDialog, LinesButtonsAndIconFollowTheSummary)
{
    Dialogs d;
    ASSERT_TRUE(d.host);
    QObject* s = d.named("vaultSummaryDialog");
    // The visible property of a Qt Quick item also depends on its parents, so a line counts as
    // shown only while the dialog around it is open.
    auto shown = [&](const char* name) { return d.named(name)->property("visible").toBool(); };
    // The title follows the saved count and the icon turns to a warning once something was not
    // saved. The folder button needs a file that was saved or already there: 2 existing ones are
    // enough, 8 failures are not. An empty list of reasons shows no reasons line, as the third
    // case has it.
    const struct {
        const char* json;
        const char* title;
        const char* icon;
        std::vector<const char*> lines;
        bool open_folder;
    } cases[] = {
        {R"({"saved": 0, "folder": "/d"})", "Nothing was saved", "check-circle", {}, false},
        {R"({"existing": 2, "folder": "/d"})", "Nothing was saved", "check-circle", {"summaryExisting"}, true},
        {R"({"saved": 1, "notSaved": 2, "cancelled": true, "folder": "/d", "reasons": []})",
         "Saved as a decrypted copy",
         "warning",
         {"summarySaved", "summaryNotSaved"},
         true},
        {R"({"saved": 0, "notSaved": 8, "shared": 1, "folder": "/d",
             "reasons": [{"name": "a", "text": "x"}, {"name": "b", "text": "y"}, {"name": "c", "text": "z"},
                         {"name": "d", "text": "x"}, {"name": "e", "text": "x"}, {"name": "f", "text": "x"}]})",
         "Nothing was saved",
         "warning",
         {"summaryNotSaved", "summaryReasons", "summaryShared"},
         false},
    };
    for (const auto& c : cases) {
        const QVariant v = QJsonDocument::fromJson(c.json).toVariant();
        // Functions written in QML take their arguments as QVariant, so the parsed summary is
        // wrapped in one. With another argument type invokeMethod would not find the function.
        QMetaObject::invokeMethod(s, "show", Q_ARG(QVariant, v));
        until([] { return false; }, 0.05);
        EXPECT_EQ(s->property("titleText").toString(), c.title) << c.json;
        EXPECT_EQ(s->property("iconName").toString(), c.icon) << c.json;
        // Every one of the five lines is checked in each case, so a line left visible from the
        // case before is caught as well.
        for (const char* line :
             {"summarySaved", "summaryNotSaved", "summaryReasons", "summaryExisting", "summaryShared"})
            EXPECT_EQ(shown(line), std::find_if(c.lines.begin(), c.lines.end(),
                                                [&](const char* l) { return std::string(l) == line; }) != c.lines.end())
                << c.json << " " << line;
        EXPECT_EQ(shown("summaryOpenFolder"), c.open_folder) << c.json;
        QMetaObject::invokeMethod(d.named("summaryClose"), "clicked");
    }
    // The text is still that of the last case, which gave six reasons. Four line breaks make five
    // lines, so the sixth was left out.
    EXPECT_EQ(d.named("summaryReasons")->property("text").toString().count('\n'), 4) << "five reasons at most";
    QMetaObject::invokeMethod(s, "show",
                              Q_ARG(QVariant, QJsonDocument::fromJson(R"({"saved": 2, "folder": "/d"})").toVariant()));
    until([] { return false; }, 0.05);
    EXPECT_EQ(d.named("summarySaved")->property("text").toString(), "Saved 2 files to /d");
}

// The New Vault dialog: where it makes the Vault, the key answer that enables
// Create, the blank names it refuses, and the Vault it makes.
TEST(NewVaultDialog, KeysAndNameEnableCreateAndTheVaultIsMade)
{
    Dialogs d(device_keys());
    ASSERT_TRUE(d.host);
    QObject* dlg = d.named("newVaultDialog");
    QObject* create = d.named("newVaultCreate");
    QMetaObject::invokeMethod(dlg, "openIn", Q_ARG(QVariant, "/"));
    EXPECT_TRUE(dlg->property("visible").toBool());
    EXPECT_EQ(dlg->property("subtitleText").toString(), "Create in Root");
    // Create needs a usable key answer and a name, and right after opening it has neither. The
    // blank names below are tried with the key answer in, to show that the answer alone is not
    // enough.
    EXPECT_FALSE(create->property("enabled").toBool());
    ASSERT_TRUE(until([&] { return dlg->property("keysReady").toBool(); }));
    EXPECT_TRUE(d.named("newVaultWhere")->property("visible").toBool());
    EXPECT_TRUE(d.named("newVaultWhere")->property("text").toString().contains("encrypted on this computer"));
    EXPECT_FALSE(d.named("newVaultProblem")->property("visible").toBool());
    for (const char* blank : {"", "   "}) {
        d.named("newVaultName")->setProperty("text", blank);
        EXPECT_FALSE(create->property("enabled").toBool()) << "'" << blank << "'";
        // Calls the function directly, past the disabled button, so the function has to refuse a
        // blank name by itself.
        QMetaObject::invokeMethod(dlg, "create");
        EXPECT_TRUE(dlg->property("visible").toBool()) << "Enter on a blank name does nothing";
    }
    // The spaces around the name are dropped: the folder is announced below as "Family".
    d.named("newVaultName")->setProperty("text", " Family ");
    EXPECT_TRUE(create->property("enabled").toBool());
    QMetaObject::invokeMethod(create, "clicked");
    // The dialog gets one second to close, the Vault thirty to be made: closing must not wait for
    // the work.
    EXPECT_TRUE(until([&] { return !dlg->property("visible").toBool(); }, 1));
    ASSERT_TRUE(until([&] { return !d.t.answered("folderVaultChanged").empty(); }, 30));
    EXPECT_EQ(d.t.answered("folderVaultChanged")[0][1], "Family");

    QMetaObject::invokeMethod(dlg, "openIn", Q_ARG(QVariant, "P"));
    EXPECT_EQ(dlg->property("subtitleText").toString(), "Create in P");
    EXPECT_EQ(d.named("newVaultName")->property("text").toString(), "") << "each opening starts afresh";
    ASSERT_TRUE(until([&] { return dlg->property("keysReady").toBool(); }));
    d.named("newVaultName")->setProperty("text", "Inner");
    QMetaObject::invokeMethod(create, "clicked");
    ASSERT_TRUE(until([&] { return d.t.answered("folderVaultChanged").size() == 2; }, 30));
    // The parent is put in front of the name with a slash. The root, opened as "/", added nothing,
    // so the first Vault was plain "Family".
    EXPECT_EQ(d.t.answered("folderVaultChanged")[1][1], "P/Inner");
}

// Without a usable key answer both dialogs say why and stay disabled.
TEST(NewVaultDialog, AKeyAnswerThatRefusesShowsItsProblem)
{
    Json off = device_keys();
    // Only this flag differs from the answer that worked in the test before, so the refusal can be
    // traced to it.
    off["enabled"] = false;
    Dialogs d(off);
    ASSERT_TRUE(d.host);
    QObject* dlg = d.named("newVaultDialog");
    QMetaObject::invokeMethod(dlg, "openIn", Q_ARG(QVariant, "/"));
    // With a name filled in, the key answer is the only thing left that can keep Create disabled.
    d.named("newVaultName")->setProperty("text", "Family");
    ASSERT_TRUE(until([&] { return d.named("newVaultProblem")->property("visible").toBool(); }));
    // Compared with the core's own sentence for this problem and not with a copy of it, so a
    // change of wording there does not break the test.
    EXPECT_EQ(d.named("newVaultProblem")->property("text").toString().toStdString(),
              cor_vault::problem_text("not_set_up").second);
    EXPECT_FALSE(d.named("newVaultCreate")->property("enabled").toBool());
    EXPECT_FALSE(d.named("newVaultWhere")->property("visible").toBool());
    QMetaObject::invokeMethod(dlg, "close");

    QObject* enc = d.named("encryptFolderDialog");
    // The empty QVariant stands for a missing row, so the dialog has only the path "P" to work
    // with.
    QMetaObject::invokeMethod(enc, "openFor", Q_ARG(QVariant, QVariant()), Q_ARG(QVariant, "P"), Q_ARG(QVariant, true));
    ASSERT_TRUE(until([&] { return d.named("encryptProblem")->property("visible").toBool(); }));
    EXPECT_FALSE(d.named("encryptConfirm")->property("enabled").toBool());
    EXPECT_TRUE(d.named("encryptIrreversible")->property("visible").toBool());
}

// Encrypt folder sends the row's id ("0" without a row) and the folder becomes a Vault.
TEST(EncryptFolderDialog, SendsTheRowsIdAndTheFolderBecomesAVault)
{
    Dialogs d(device_keys());
    ASSERT_TRUE(d.host);
    QObject* dlg = d.named("encryptFolderDialog");
    QObject* confirm = d.named("encryptConfirm");
    // No row is passed, so there is no id to send. The request is then expected to carry "0" as
    // the folder id, with only the path known to the dialog.
    QMetaObject::invokeMethod(dlg, "openFor", Q_ARG(QVariant, QVariant()), Q_ARG(QVariant, "Gone"),
                              Q_ARG(QVariant, true));
    EXPECT_FALSE(confirm->property("enabled").toBool()) << "disabled until the key answer is in";
    ASSERT_TRUE(until([&] { return confirm->property("enabled").toBool(); }));
    QMetaObject::invokeMethod(confirm, "clicked");
    ASSERT_TRUE(until([&] { return d.t.service.count("folder/vault") == 1; }, 30));
    EXPECT_EQ(d.t.service.requests_for("folder/vault")[0].param("fld_id"), "0");

    const QVariantMap row{{"Name", "P"}, {"fld_id", "P"}, {"IsDir", true}};
    QMetaObject::invokeMethod(dlg, "openFor", Q_ARG(QVariant, row), Q_ARG(QVariant, "P"), Q_ARG(QVariant, false));
    EXPECT_EQ(dlg->property("titleText").toString(), QString::fromUtf8("Encrypt “P”?"));
    ASSERT_TRUE(until([&] { return confirm->property("enabled").toBool(); }));
    QMetaObject::invokeMethod(confirm, "clicked");
    EXPECT_TRUE(until([&] { return !dlg->property("visible").toBool(); }, 1));
    ASSERT_TRUE(until([&] { return !d.t.answered("folderVaultChanged").empty(); }, 30));
    // The request for "Gone" was sent first, yet "P" is the first folder announced, so that
    // earlier request reported no change.
    EXPECT_EQ(d.t.answered("folderVaultChanged")[0][1], "P");
    // No listing was noted in this test, so the controller has to have learned of the new Vault
    // from the encryption itself.
    EXPECT_TRUE(d.t.c->is_vault_path("P"));
}

// The progress card waits 250 ms, follows the task it was given, and its
// Cancel sets that task's cancel flag and closes at once.
TEST(VaultProgressDialog, OpensAfterTheDelayFollowsProgressAndCancels)
{
    Dialogs d;
    ASSERT_TRUE(d.host);
    QObject* card = d.named("vaultProgressDialog");
    auto shown = [&] { return card->property("visible").toBool(); };

    // The task ends after about 0.1 s, before the 250 ms are over. The pause that follows brings
    // the total to 0.45 s, so a delay timer that was not stopped would have opened the card by
    // then.
    const auto quick = Access::new_task(*d.t.c, "Quick");
    until([] { return false; }, 0.1);
    Access::end_task(*d.t.c, quick, true);
    until([] { return false; }, 0.35);
    EXPECT_FALSE(shown()) << "a task that ends at once never shows";

    // The third argument selects the stage shown: "keys" gives the key icon and the line about
    // collecting keys. The second task is started without it and gets the unlock icon.
    const auto first = Access::new_task(*d.t.c, "First", "keys");
    until([] { return false; }, 0.1);
    EXPECT_FALSE(shown());
    ASSERT_TRUE(until(shown, 2));
    EXPECT_EQ(card->property("titleText").toString(), "First");
    EXPECT_EQ(card->property("iconName").toString(), "key");
    EXPECT_EQ(card->property("subtitleText").toString(), QString::fromUtf8("Collecting the keys…"));
    auto* fill = qobject_cast<QQuickItem*>(d.named("vaultProgressFill"));
    ASSERT_TRUE(fill);
    // At 0 % the bar keeps a width equal to its height and does not shrink to nothing.
    EXPECT_DOUBLE_EQ(fill->width(), fill->height()) << "a small rounded square at 0 %";

    const auto second = Access::new_task(*d.t.c, "Second");
    // Signals can be emitted from outside in Qt, so no worker is needed to report progress. The
    // card turned to the second task when that one started, and its 0.42 is the value to be shown.
    emit d.t.c->taskProgress(first.token, 0.9);
    emit d.t.c->taskProgress(second.token, 0.42);
    until([] { return false; }, 0.05);
    EXPECT_TRUE(shown());
    EXPECT_EQ(card->property("titleText").toString(), "Second");
    EXPECT_EQ(card->property("iconName").toString(), "unlock");
    EXPECT_DOUBLE_EQ(card->property("fraction").toDouble(), 0.42);
    EXPECT_EQ(d.named("vaultProgressPercent")->property("text").toString(), "42%");
    Access::end_task(*d.t.c, first, true);
    until([] { return false; }, 0.05);
    EXPECT_TRUE(shown()) << "the end of a task it no longer follows is ignored";

    QMetaObject::invokeMethod(d.named("vaultTaskCancel"), "clicked");
    EXPECT_TRUE(until([&] { return !shown(); }, 1));
    // The flag is reached through the task's handle, so the test sees the same one the card's
    // Cancel sets. The first task's flag must stay clear, since the card no longer follows it.
    EXPECT_TRUE(second.cancel->load());
    EXPECT_FALSE(first.cancel->load());
    // Closing the card and letting go of the task are separate steps: Cancel hides the card at
    // once, but the token goes only when the task has really ended.
    EXPECT_EQ(card->property("token").toString(), second.token) << "kept until the task ends";
    Access::end_task(*d.t.c, second, false);
    // The pause is longer than the opening delay, so a card that came back after the task ended
    // would be seen here.
    until([] { return false; }, 0.35);
    EXPECT_EQ(card->property("token").toString(), "");
    EXPECT_FALSE(shown());
}
