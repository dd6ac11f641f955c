/*
 * Loads the real QML dialogs for people and link expiry in a small window and drives them as the
 * application would, by calling their functions and setting their properties. The window supplies
 * the theme and i18n objects that the dialogs look up by id. What a dialog does is read back from
 * its properties, from its signals, or from the calls logged by FakeSettings, whose answers the
 * test emits by hand. Each test loads its dialog first, since call() and find() work on the object
 * that load() returns.
 */
#include "app/line_icon.h"
#include "dialog_fakes.h"
#include "support/one_app.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using dialogtest::FakeSettings;

namespace {

// The wrapper opens a Window, which needs a QGuiApplication, and Qt allows one application object
// per process, so the tests get theirs through one_app.
QGuiApplication* gui()
{
    return one_app<QGuiApplication>("controllers_dialog_tests");
}

// The markers in the last item take the dialog type and any extra bindings, and the alias named
// dialog is how load() gets hold of it. One phrase has a translation, Niemand, so a test can tell
// whether a text went through t().
const char* WRAPPER = R"(
import QtQuick
Window {
    width: 800; height: 900; visible: true
    property alias dialog: d
    QtObject {
        id: theme
        property bool dark: false
        property color bg: "#f5f6f8"; property color surface: "#ffffff"; property color surfaceAlt: "#f0f2f5"
        property color border: "#e1e5eb"; property color text: "#12161b"; property color muted: "#66717f"
        property color accent: "#0b6cff"; property color accent2: "#6a4bff"; property color accentSoft: "#e3eeff"; property color warning: "#d08512"
        property color danger: "#d93b3b"; property color dangerSoft: "#fde4e4"; property int radius: 10
    }
    QtObject {
        id: i18n
        property string code: "en_GB"
        function t(k) { return k === "Nobody yet" ? "Niemand" : String(k) }
        function tf(k, a, b) { return String(k).replace("%1", a === undefined ? "" : a) }
    }
    %1 { id: d %2 }
}
)";

// Call load() once per test: a second call would replace the engine while the objects made by the
// first still exist.
struct Dialogs : ::testing::Test {
    void SetUp() override { gui(); }
    QObject* load(const QString& type, const QString& extra = {})
    {
        // The type has to be known before the QML below is compiled, or a dialog that uses it
        // fails to load.
        crv::register_line_icon();
        engine = std::make_unique<QQmlEngine>();
        // Set before the component is created, so that the binding to fakeSettings finds its
        // object at once.
        engine->rootContext()->setContextProperty("fakeSettings", &settings);
        QQmlComponent c(engine.get());
        // The address is only a base: it places the wrapper in the qml folder, so dialog types
        // lying there are found without an import.
        c.setData(QString(WRAPPER).arg(type, extra).toUtf8(),
                  QUrl::fromLocalFile(QStringLiteral(CRV_SOURCE_DIR) + "/qml/wrapper.qml"));
        root.reset(c.create());
        EXPECT_TRUE(root) << c.errorString().toStdString();
        // The dialog belongs to the window in root, so the pointer is valid only as long as root
        // is. It is null if loading failed, which the tests check first.
        return root ? root->property("dialog").value<QObject*>() : nullptr;
    }
    // Functions written in QML without types take and return QVariant, hence the wrapping. Pass
    // none, one or three arguments, because the default branch reads args[0] to args[2].
    QVariant call(QObject* o, const char* fn, QVariantList args = {})
    {
        QVariant ret;
        bool ok = false;
        switch (args.size()) {
        case 0:
            ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret));
            break;
        case 1:
            ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret), Q_ARG(QVariant, args[0]));
            break;
        default:
            ok = QMetaObject::invokeMethod(o, fn, Q_RETURN_ARG(QVariant, ret), Q_ARG(QVariant, args[0]),
                                           Q_ARG(QVariant, args[1]), Q_ARG(QVariant, args[2]));
        }
        EXPECT_TRUE(ok) << fn;
        return ret;
    }
    // Dialog content hangs under the popup's item tree, not its object tree.
    static QObject* in_tree(QQuickItem* item, const QString& name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QObject* hit = in_tree(child, name))
                return hit;
        return nullptr;
    }
    // The search starts at the popup's contentItem and goes depth first, so parts of the dialog
    // outside that item are not found.
    QObject* find(QObject* dialog, const char* name)
    {
        return in_tree(dialog->property("contentItem").value<QQuickItem*>(), QString::fromLatin1(name));
    }
    // Members are destroyed in reverse order: the window first, then the engine, and the settings
    // last, so the QML objects do not outlive what they refer to.
    FakeSettings settings;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
};

}  // namespace

TEST_F(Dialogs, PeopleDialogFollowsTheAnswersOfItsOwnFolder)
{
    QObject* d = load("CorPeopleDialog", "; settings: fakeSettings");
    ASSERT_TRUE(d);
    // A signal declared in QML has no C++ member to point at, so the spy needs its signature as
    // text, with exactly these types.
    QSignalSpy count(d, SIGNAL(countChanged(QVariant, int)));
    call(d, "openFor", {QVariantMap{{"fld_id", 42}, {"Name", "Photos"}}});
    EXPECT_EQ(settings.calls, QStringList{"list 42"});

    // An answer for folder 7 must not end the loading of folder 42, since the same settings object
    // answers for all folders.
    emit settings.peopleResult("7", true, R"(["x"])", 5, "");
    EXPECT_TRUE(d->property("loading").toBool());
    emit settings.peopleResult("42", true, R"(["ann", "bob", "cy"])", 5, "");
    EXPECT_FALSE(d->property("loading").toBool());
    EXPECT_EQ(d->property("users").toStringList(), (QStringList{"ann", "bob", "cy"}));
    EXPECT_EQ(d->property("maxPeople").toInt(), 5);
    ASSERT_EQ(count.count(), 1);
    // The second argument is the new number of people, taken from the list and not from the limit
    // of 5.
    EXPECT_EQ(count[0][1].toInt(), 3);

    QObject* name = find(d, "peopleName");
    ASSERT_TRUE(name);
    // A name of blanks alone sends nothing and does not set the dialog working, or the next add
    // would be ignored.
    name->setProperty("text", "   ");
    call(d, "add");
    name->setProperty("text", "  dee ");
    call(d, "add");
    call(d, "removeOne", {"ann"});  // ignored while the add runs
    EXPECT_TRUE(d->property("working").toBool());
    // A failed answer carries an empty list and a limit of 0. The dialog shows the translated
    // error and keeps the three people and the limit it had.
    emit settings.peopleResult("42", false, "[]", 0, "Nobody yet");
    EXPECT_FALSE(d->property("working").toBool());
    EXPECT_EQ(d->property("errorText").toString(), "Niemand");
    EXPECT_EQ(d->property("users").toStringList().size(), 3);
    EXPECT_EQ(d->property("maxPeople").toInt(), 5);
    call(d, "removeAll");
    // The full log also proves what was not sent: no add for the blank name, and no removal of ann
    // while the add was running.
    EXPECT_EQ(settings.calls, (QStringList{"list 42", "add 42 [dee]", "remove all 42"}));
    EXPECT_EQ(d->property("errorText").toString(), "");
}

TEST_F(Dialogs, ExpiryDialogPreselectsAndChecksTheCustomTime)
{
    QObject* d = load("CorLinkExpiryDialog");
    ASSERT_TRUE(d);
    QSignalSpy chosen(d, SIGNAL(chosen(QVariant, QString, double, bool)));
    const QVariantMap row{{"Name", "a.txt"}};

    // The arguments are the row, whether this is a new share, and the seconds left, where -1 means
    // no end. Three days match no preset, so the custom choice is selected with its day.
    call(d, "openFor", {row, false, 3 * 86400});
    EXPECT_EQ(d->property("pick").toString(), "custom");
    const QDate in3 = QDate::currentDate().addDays(3);
    EXPECT_EQ(d->property("selDay").toDateTime().date(), in3);

    call(d, "openFor", {row, false, -1});
    EXPECT_EQ(d->property("pick").toString(), "never");
    call(d, "openFor", {row, true, -1});
    // A new share starts at 10080 minutes, which is seven days, and leaves out never because it is
    // meant to end.
    EXPECT_EQ(d->property("pick").toString(), "10080");
    QObject* never = find(d, "expiryOption_never");
    ASSERT_TRUE(never);
    EXPECT_FALSE(never->property("visible").toBool());
    QObject* save = find(d, "expirySave");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->property("text").toString(), "Share and copy link");
    // Each preset shows its end date in the window's language.
    const QLocale loc("en_GB");
    // One hour, one day, seven days and thirty days, in minutes.
    for (const int minutes : {60, 1440, 10080, 43200}) {
        // The temporary byte array lives until the end of this statement, so the pointer into it
        // is good for the whole search.
        QObject* option = find(d, QString("expiryOption_%1").arg(minutes).toLatin1().constData());
        ASSERT_TRUE(option) << minutes;
        QObject* when = in_tree(qobject_cast<QQuickItem*>(option), "expiryWhen");
        ASSERT_TRUE(when) << minutes;
        const QString shown = when->property("text").toString();
        const QDateTime end = QDateTime::currentDateTime().addSecs(minutes * 60);
        // The dialog worked out its text slightly earlier than this line, so the minute may have
        // changed in between. The minute before is accepted too.
        EXPECT_TRUE(shown == loc.toString(end, "ddd d MMM, HH:mm") ||
                    shown == loc.toString(end.addSecs(-60), "ddd d MMM, HH:mm"))
            << minutes << ": " << shown.toStdString();
    }

    // A moment less than a minute ahead is refused in the dialog itself.
    const QDateTime now = QDateTime::currentDateTime();
    d->setProperty("pick", "custom");
    d->setProperty("selDay", QDateTime(now.date(), QTime(0, 0)));
    QObject* hour = find(d, "expiryHour");
    QObject* minute = find(d, "expiryMinute");
    ASSERT_TRUE(hour && minute);
    // The fields hold whole minutes, so the current hour and minute give a moment that is already
    // now or just past.
    hour->setProperty("value", now.time().hour());
    minute->setProperty("value", now.time().minute());
    call(d, "save");
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(d->property("errorText").toString(), "Pick a time that is at least a minute from now.");

    // Dropping the seconds loses at most 59 of the 180, which leaves about two minutes and clears
    // the one-minute limit. The day is taken from later as well, in case the three minutes cross
    // midnight.
    const QDateTime later = now.addSecs(180);
    d->setProperty("selDay", QDateTime(later.date(), QTime(0, 0)));
    hour->setProperty("value", later.time().hour());
    minute->setProperty("value", later.time().minute());
    const QDateTime picked(later.date(), QTime(later.time().hour(), later.time().minute()));
    EXPECT_EQ(find(d, "expiryCustomWhen")->property("text").toString(), loc.toString(picked, "ddd d MMM, HH:mm"));
    call(d, "save");
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][1].toString(), "at");
    const QDateTime expected(later.date(), QTime(later.time().hour(), later.time().minute()));
    // A custom time goes out as seconds since the epoch. It travels as a double, which holds whole
    // numbers of this size exactly.
    EXPECT_EQ(static_cast<qint64>(chosen[0][2].toDouble()), expected.toSecsSinceEpoch());
    // The flag comes from the last openFor, which opened the dialog for a new share.
    EXPECT_TRUE(chosen[0][3].toBool());

    // Presets send minutes; a day beyond ten years cannot be chosen.
    call(d, "openFor", {row, false, -1});
    d->setProperty("pick", "1440");
    call(d, "save");
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen[1][1].toString(), "minutes");
    // A preset sends its length and not an end time, so the time spent in the dialog does not
    // shorten it.
    EXPECT_EQ(chosen[1][2].toDouble(), 1440.0);
    EXPECT_FALSE(chosen[1][3].toBool());
    // The limit counts ten years as 10 times 365 days: day 3650 is still allowed and day 3651 is
    // not.
    EXPECT_FALSE(call(d, "dayAllowed", {QDateTime(QDate::currentDate().addDays(3651), QTime(0, 0))}).toBool());
    EXPECT_TRUE(call(d, "dayAllowed", {QDateTime(QDate::currentDate().addDays(3650), QTime(0, 0))}).toBool());
}
