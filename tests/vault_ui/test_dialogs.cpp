// The unlock and download summary dialogs in a real QML engine, driving a
// real Vault controller over the fake service.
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
}
)";
}

struct Dialogs {
    Ctl t;
    QQmlEngine qml;
    QQmlPropertyMap engine;
    std::unique_ptr<QObject> host;
    Dialogs()
    {
        engine.insert("vault", QVariant::fromValue<QObject*>(t.c.get()));
        qml.rootContext()->setContextProperty("ftpEngine", &engine);
        QQmlComponent c(&qml);
        c.setData(host_qml(), QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/VaultHost.qml"));
        host.reset(c.create());
        if (!host)
            ADD_FAILURE() << c.errorString().toStdString();
    }
    QObject* named(const char* name) { return host->findChild<QObject*>(name); }
    QObject* unlock() { return named("vaultUnlockDialog"); }
    QString error() { return unlock()->property("errorText").toString(); }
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
    QMetaObject::invokeMethod(d.host.get(), "openWithCallback");
    ASSERT_TRUE(until([&] { return d.unlock()->property("visible").toBool(); }));
    ASSERT_TRUE(until([&] { return d.t.c->keyVersion() == 1; })) << "opening reads the key answer";
    // The field hears of the key answer through the controller's signal, which may come a moment later.
    EXPECT_TRUE(until([&] {
        return d.named("vaultKeyField")->property("placeholderText").toString() == "Your 16-character master key";
    }));

    // Blank: refused in the dialog, nothing is checked.
    d.type_and_submit("   ");
    EXPECT_FALSE(d.t.c->unlocking());
    EXPECT_EQ(d.error(), "That key doesn't open your Vault.");

    const struct {
        std::string key;
        const char* shown;
    } wrong[] = {{"ZZZZ-ZZZZ-ZZZZ-ZZZZ", "That key doesn't open your Vault."},
                 {"AbCd EfGh JkMn PqRs TuVw XyZ2", "Your Vault uses the 16-character key."}};
    for (const auto& w : wrong) {
        d.type_and_submit(w.key);
        EXPECT_TRUE(d.unlock()->property("busy").toBool());
        ASSERT_TRUE(until([&] { return !d.t.c->unlocking() && !d.error().isEmpty(); }, 30)) << w.key;
        EXPECT_EQ(d.error(), w.shown);
        EXPECT_TRUE(d.unlock()->property("visible").toBool());
        EXPECT_TRUE(d.named("vaultKeyField")->property("text").toString().isEmpty()) << "the key leaves the field";
    }

    d.type_and_submit(kV1Key);
    ASSERT_TRUE(until([&] { return !d.unlock()->property("visible").toBool(); }, 30));
    EXPECT_TRUE(d.t.c->unlocked());
    EXPECT_EQ(d.host->property("ran").toInt(), 1);

    // A lock shows on the controller's state at once.
    d.t.c->lock();
    EXPECT_FALSE(d.t.c->property("unlocked").toBool());
}

TEST(UnlockDialog, CancelDuringTheCheckKeepsTheVaultLockedAndRunsNothing)
{
    Dialogs d;
    ASSERT_TRUE(d.host);
    QMetaObject::invokeMethod(d.host.get(), "openWithCallback");
    ASSERT_TRUE(until([&] { return d.unlock()->property("visible").toBool(); }));
    d.type_and_submit(kV1Key);
    QMetaObject::invokeMethod(d.named("vaultCancelButton"), "clicked");
    ASSERT_TRUE(until([&] { return !d.t.c->unlocking(); }, 30));
    until([] { return false; }, 0.3);
    EXPECT_FALSE(d.t.c->unlocked());
    EXPECT_EQ(d.host->property("ran").toInt(), 0);
}

TEST(SummaryDialog, LinesButtonsAndIconFollowTheSummary)
{
    Dialogs d;
    ASSERT_TRUE(d.host);
    QObject* s = d.named("vaultSummaryDialog");
    auto shown = [&](const char* name) { return d.named(name)->property("visible").toBool(); };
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
        QMetaObject::invokeMethod(s, "show", Q_ARG(QVariant, v));
        until([] { return false; }, 0.05);
        EXPECT_EQ(s->property("titleText").toString(), c.title) << c.json;
        EXPECT_EQ(s->property("iconName").toString(), c.icon) << c.json;
        for (const char* line :
             {"summarySaved", "summaryNotSaved", "summaryReasons", "summaryExisting", "summaryShared"})
            EXPECT_EQ(shown(line), std::find_if(c.lines.begin(), c.lines.end(),
                                                [&](const char* l) { return std::string(l) == line; }) != c.lines.end())
                << c.json << " " << line;
        EXPECT_EQ(shown("summaryOpenFolder"), c.open_folder) << c.json;
        QMetaObject::invokeMethod(d.named("summaryClose"), "clicked");
    }
    EXPECT_EQ(d.named("summaryReasons")->property("text").toString().count('\n'), 4) << "five reasons at most";
    QMetaObject::invokeMethod(s, "show",
                              Q_ARG(QVariant, QJsonDocument::fromJson(R"({"saved": 2, "folder": "/d"})").toVariant()));
    until([] { return false; }, 0.05);
    EXPECT_EQ(d.named("summarySaved")->property("text").toString(), "Saved 2 files to /d");
}
