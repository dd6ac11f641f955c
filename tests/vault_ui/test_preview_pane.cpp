// The file page's preview pane showing an encrypted picture through a real Vault controller:
// the picture is shown, and its decrypted copy and the Vault's hold go when the preview does.
#include "app/line_icon.h"
#include "controller_fixture.h"
#include "support/find_item.h"
#include "support/qml_host.h"
#include "support/vault_core_access.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>

using namespace uitest;
namespace fs = std::filesystem;

namespace {

// A picture file of the given colour, as bytes.
Bytes png(QColor colour)
{
    QImage img(24, 16, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return Bytes(out.begin(), out.end());
}

struct Pane {
    Ctl t;
    QQmlEngine qml;
    QQmlPropertyMap engine;
    std::unique_ptr<QObject> host;
    explicit Pane(double minute_seconds) : t(v1_result(1), minute_seconds)
    {
        crv::register_line_icon();
        engine.insert("vault", QVariant::fromValue<QObject*>(t.c.get()));
        qml.rootContext()->setContextProperty("ftpEngine", &engine);
        QQmlComponent c(&qml);
        c.setData(QByteArray(R"(
import QtQuick
Window {
    width: 700; height: 600; visible: true
)") + crvtest::kQmlThemeAndTexts +
                      R"(
    CorPreviewPane { id: previewPane; width: 600; height: 500 }
}
)",
                  QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/PaneHost.qml"));
        host.reset(c.create());
        if (!host)
            ADD_FAILURE() << c.errorString().toStdString();
    }
    QObject* named(const char* name) { return crvtest::find_named(host.get(), QString::fromLatin1(name)); }
    QObject* pane() { return named("previewPane"); }
    void open(const std::string& name)
    {
        const QVariantMap row = QJsonDocument::fromJson(t.row_text(t.row("V", name)).toUtf8()).toVariant().toMap();
        // The Vault holds the rows its listing noted; the page names the file by its code.
        t.c->note_listing("V", 1, crv::rows_of_window(t.c->vault_core().list_folder("V")["files"]));
        // The page previews a row under its own path, as the listing gave it.
        QMetaObject::invokeMethod(pane(), "openFor", Q_ARG(QVariant, row), Q_ARG(QVariant, row.value("FullPath")),
                                  Q_ARG(QVariant, QVariantList{}), Q_ARG(QVariant, QString("V")));
    }
    // The picture on screen: its decrypted copy.
    QString shown_copy()
    {
        auto* image = named("previewImage");
        if (!image || image->property("status").toInt() != 1 /* Image.Ready */ || !image->property("visible").toBool())
            return {};
        return pane()->property("tempPath").toString();
    }
};

}  // namespace

TEST(PreviewPane, EncryptedPictureIsShownThenItsHoldGoesAndTheVaultLocksOnTime)
{
    Pane p(4.0);  // the Vault's one minute lasts four seconds here
    ASSERT_TRUE(p.host);
    p.t.put("V/red.png", png(Qt::red), 3);
    p.t.put("V/blue.png", png(Qt::blue), 4);
    ASSERT_TRUE(p.t.unlock_now());

    p.open("red.png");
    ASSERT_TRUE(until([&] { return !p.shown_copy().isEmpty(); }, 20)) << "the picture never showed";
    const fs::path red = p.shown_copy().toStdString();
    EXPECT_TRUE(fs::exists(red));
    EXPECT_EQ(p.pane()->property("kind").toString(), "image");
    EXPECT_EQ(p.named("previewStatus")->property("text").toString(), "Preview loaded");
    EXPECT_EQ(p.named("previewImage")->property("sourceSize").toSize(), QSize(24, 16));

    // Moving to another picture lets the first copy go.
    p.open("blue.png");
    ASSERT_TRUE(until([&] { return !p.shown_copy().isEmpty() && p.shown_copy() != QString::fromStdString(red); }, 20));
    const fs::path blue = p.shown_copy().toStdString();
    EXPECT_TRUE(until([&] { return !fs::exists(red); }));

    // Shown past the unlock's end: the expiry check made after it finds the preview's hold and
    // keeps the Vault open (it arms the next check instead of locking).
    cor_vault::CorVault& core = p.t.c->vault_core();
    ASSERT_TRUE(until([&] { return core.minutes_left().value_or(0) == 0; }, 20)) << "the unlock never ended";
    const auto armed = CorVaultTestAccess::expiry_timer(core);
    ASSERT_TRUE(until([&] {
        const auto now = CorVaultTestAccess::expiry_timer(core);
        return !core.is_unlocked() || (now && now != armed);
    }));
    EXPECT_TRUE(core.is_unlocked()) << "locked with the preview open";
    EXPECT_TRUE(p.t.c->unlocked());
    EXPECT_TRUE(fs::exists(blue));

    // Closed: the copy is deleted and the Vault locks by time.
    QMetaObject::invokeMethod(p.pane(), "close");
    EXPECT_TRUE(until([&] { return !fs::exists(blue); }));
    EXPECT_TRUE(until([&] { return !p.t.c->unlocked(); }, 10)) << "the Vault stayed unlocked";
    EXPECT_EQ(p.pane()->property("tempPath").toString(), "");
}
