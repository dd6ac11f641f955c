#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "app/line_icon.h"
#include "qml_page_helpers.h"

namespace {

using namespace jobs_qml;

class TransfersEngine : public QObject {
    Q_OBJECT
public:
    int cancels = 0;
    // Q_INVOKABLE makes the method callable from QML by name; the counter shows that a click got
    // here, and how often.
    Q_INVOKABLE void cancel_all_transfers() { ++cancels; }
};

}  // namespace

TEST(TransfersPage, RowsButtonsAndEmptyState)
{
    gui();
    // A type registered from C++ must be known before QML that names it is compiled.
    crv::register_line_icon();
    QQmlEngine engine;
    Translator i18n;
    TransfersEngine ftp;
    QQmlPropertyMap theme;
    for (const char* role : {"bg", "surface", "surfaceAlt", "border", "text", "muted", "accent", "accent2",
                             "accentSoft", "success", "danger", "dangerSoft", "warning"})
        theme.insert(role, QColor("#123456"));
    // Replaces the shared #123456 from the loop, so a label drawn in the warning colour can be
    // told from one drawn in any other role.
    theme.insert("warning", QColor("#d08512"));
    theme.insert("radius", 10);
    theme.insert("radiusLarge", 14);
    theme.insert("fontDisplay", "Sans");
    // The context keeps plain pointers and takes no ownership. The page object is declared later,
    // so it is destroyed before the objects its bindings read.
    engine.rootContext()->setContextProperty("theme", &theme);
    engine.rootContext()->setContextProperty("i18n", &i18n);
    engine.rootContext()->setContextProperty("ftpEngine", &ftp);

    QTemporaryDir dir;
    QFile f(dir.filePath("Host.qml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        QStringLiteral("import QtQuick\nimport \"file:%1/qml\"\n"
                       "Item { id: mainApp; width: 800; height: 900; property var rows: []; property int cleared: 0\n"
                       "  function formatNumber(v, d) { return Number(v).toFixed(d) }\n"
                       "  function transferText(m) { return i18n.t(m) }\n"
                       "  CorPageTransfers { objectName: \"page\"; anchors.fill: parent; transferRows: parent.rows;\n"
                       "    clearTransfers: function() { parent.cleared++; parent.rows = [] } } }\n")
            .arg(CRV_SOURCE_DIR)
            .toUtf8());
    // Closing flushes the text to disk before the component reads the file by its path.
    f.close();
    QQmlComponent c(&engine, QUrl::fromLocalFile(f.fileName()));
    std::unique_ptr<QObject> obj(c.create());
    ASSERT_TRUE(obj) << c.errorString().toStdString();
    auto* root = qobject_cast<QQuickItem*>(obj.get());

    EXPECT_TRUE(one(root, "emptyText")->isVisible());
    EXPECT_FALSE(one(root, "clearListButton")->isEnabled());
    EXPECT_FALSE(one(root, "cancelAllButton")->isEnabled());

    // Each row covers one label case: 0.5 with 4 of 9 files gives "50%" and "4 of 9 files", while
    // a total of 0 leaves a running row's count empty. Failed and paused rows show a word in place
    // of 0%.
    const QVariantList rows = {
        QVariantMap{{"name", "Upload a"},
                    {"progress", 0.25},
                    {"filesDone", 0},
                    {"filesTotal", 0},
                    {"message", "Starting"},
                    {"state", "running"}},
        QVariantMap{{"name", "Sync b"},
                    {"progress", 0.5},
                    {"filesDone", 4},
                    {"filesTotal", 9},
                    {"message", "x"},
                    {"state", "running"}},
        QVariantMap{{"name", "Download c"},
                    {"progress", 1},
                    {"filesDone", 0},
                    {"filesTotal", 0},
                    {"message", "done"},
                    {"state", "done"}},
        QVariantMap{{"name", "Upload d"},
                    {"progress", 0},
                    {"filesDone", 0},
                    {"filesTotal", 0},
                    {"message", "Cancelled"},
                    {"state", "failed"}},
        QVariantMap{{"name", "Sync e"},
                    {"progress", 0},
                    {"filesDone", 0},
                    {"filesTotal", 0},
                    {"message", "Paused"},
                    {"state", "paused"}},
    };
    root->setProperty("rows", rows);
    QCoreApplication::processEvents();
    EXPECT_FALSE(one(root, "emptyText")->isVisible());
    EXPECT_EQ(texts(root, "percentLabel"), (QStringList{"25%", "50%", "100%", "Failed", "Paused"}));
    // A finished row says so in the window's language; a running one without counts says nothing.
    EXPECT_EQ(texts(root, "countLabel"), (QStringList{"", "4 of 9 files", "Done", "Failed", ""}));
    // A paused run is amber, a failed one red.
    const auto labels = all(root, "percentLabel");
    // Stops the test here on a wrong count, since indexes 3 and 4 are read next.
    ASSERT_EQ(labels.size(), 5);
    EXPECT_EQ(labels[3]->property("color").value<QColor>(), QColor("#123456"));
    EXPECT_EQ(labels[4]->property("color").value<QColor>(), QColor("#d08512"));

    QQuickItem* cancel = one(root, "cancelAllButton");
    ASSERT_TRUE(cancel->isEnabled());
    // Emits the signal directly, without a mouse event, so a disabled button would not block it;
    // hence the enabled check first.
    QMetaObject::invokeMethod(cancel, "clicked");
    EXPECT_EQ(ftp.cancels, 1);
    QQuickItem* clear = one(root, "clearListButton");
    ASSERT_TRUE(clear->isEnabled());
    QMetaObject::invokeMethod(clear, "clicked");
    EXPECT_EQ(root->property("cleared").toInt(), 1);
    EXPECT_TRUE(one(root, "emptyText")->isVisible());

    // Only finished rows: nothing to cancel.
    root->setProperty("rows", QVariantList{rows[2], rows[3]});
    // Rows 2 and 3 are the done and failed ones; the paused row is left out.
    EXPECT_FALSE(one(root, "cancelAllButton")->isEnabled());
}

#include "test_qml_transfers.moc"
