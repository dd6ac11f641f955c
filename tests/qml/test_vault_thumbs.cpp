// The file page asks the vaultthumb provider for encrypted pictures and videos
// while the Vault is unlocked, and shows the type icon otherwise.
#include "qml/window_fixture.h"

#include <QPainter>
#include <QQuickImageProvider>

namespace qmltest {
namespace {

const char* kVaultRows = R"([
  {"Name":"beach.jpg","FullPath":"Safe/beach.jpg","IsDir":false,"Size":204800,"file_code":"p1","file_key":"AB01"},
  {"Name":"hills.png","FullPath":"Safe/hills.png","IsDir":false,"Size":90000,"file_code":"p2","file_key":"AB02"},
  {"Name":"trip.mp4","FullPath":"Safe/trip.mp4","IsDir":false,"Size":90000000,"file_code":"v1","file_key":"AB03"},
  {"Name":"huge.jpg","FullPath":"Safe/huge.jpg","IsDir":false,"Size":6000000,"file_code":"p3","file_key":"AB04"},
  {"Name":"odd.webp","FullPath":"Safe/odd.webp","IsDir":false,"Size":1000,"file_code":"p4","file_key":"AB05"},
  {"Name":"notes.txt","FullPath":"Safe/notes.txt","IsDir":false,"Size":100,"file_code":"t1","file_key":"AB06"},
  {"Name":"plain.jpg","FullPath":"Safe/plain.jpg","IsDir":false,"Size":100,"file_code":"x1"}])";

// Paints a small landscape per file code and remembers what was asked.
class StandInThumbs : public QQuickImageProvider {
public:
    StandInThumbs() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize&) override
    {
        asked << id;
        const uint hue = qHash(id.section('?', 0, 0)) % 360;
        QImage img(256, 170, QImage::Format_RGB32);
        QPainter p(&img);
        QLinearGradient sky(0, 0, 0, 170);
        sky.setColorAt(0, QColor::fromHsv(int(hue), 90, 240));
        sky.setColorAt(1, QColor::fromHsv(int(hue + 40) % 360, 140, 160));
        p.fillRect(img.rect(), sky);
        p.setBrush(QColor(255, 220, 120));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(190, 50), 22, 22);
        p.setBrush(QColor::fromHsv(int(hue + 120) % 360, 120, 110));
        p.drawEllipse(QRect(-60, 110, 260, 140));
        p.drawEllipse(QRect(110, 120, 240, 120));
        *size = img.size();
        return img;
    }
    QStringList asked;
};

void collect(QQuickItem* item, const char* name, QStringList& out)
{
    if (item->objectName() == name) {
        const QString s = item->property("source").toUrl().toString();
        if (!s.isEmpty())
            out << s;
    }
    for (QQuickItem* child : item->childItems())
        collect(child, name, out);
}

// The image addresses the delegates named `name` ask for.
QStringList sources(QObject* page, const char* name)
{
    QStringList out;
    collect(qobject_cast<QQuickItem*>(page), name, out);
    out.sort();
    return out;
}

TEST_F(Window, VaultThumbnailsInGridAndList)
{
    engine->lockable_vault = true;
    auto* files = open_files_page();
    auto* thumbs = new StandInThumbs;  // the engine owns it
    qml->addImageProvider("vaultthumb", thumbs);
    call(files, "navigate", {"Safe"});
    emit engine->_lockable.folderVaultState("Safe", true);
    engine->_lockable.set_state(true, 30);
    engine->_lockable.thumb_rev = 2;
    emit engine->_lockable.thumbRevChanged();
    emit engine->qmlRemoteFilesPageReadyForPath("Safe", kVaultRows, false, 1, 200, 7);
    spin(300);

    // Pictures of thumbTypes within 5 MiB and every video; never a plain or a text file.
    const QStringList want = {"image://vaultthumb/p1?r=2", "image://vaultthumb/p2?r=2", "image://vaultthumb/v1?r=2"};
    EXPECT_EQ(sources(files, "rowThumb"), want);
    shot("files-vault-thumbs-list");
    call(files, "setGridMode", {true});
    spin(400);
    EXPECT_EQ(sources(files, "tilePhoto"), want);
    EXPECT_TRUE(thumbs->asked.contains("v1?r=2"));
    shot("files-vault-thumbs-grid");

    // A lock takes every address away at once; the next unlock asks anew.
    engine->_lockable.set_state(false, -1);
    engine->_lockable.thumb_rev = 3;
    emit engine->_lockable.thumbRevChanged();
    spin(100);
    EXPECT_TRUE(sources(files, "tilePhoto").isEmpty());
    engine->_lockable.set_state(true, 30);
    engine->_lockable.thumb_rev = 4;
    emit engine->_lockable.thumbRevChanged();
    spin(200);
    EXPECT_EQ(sources(files, "tilePhoto").first(), "image://vaultthumb/p1?r=4");
}

}  // namespace
}  // namespace qmltest
