/*
 * Reads the resources built into the test program through Qt's ":/" paths and compares them with
 * fixed expectations. The tests go from names, through the way each file is stored, to what the
 * files contain. Storage is judged by compressing the content again and working out the saving, so
 * the expected form follows from the data and needs no list of files. Folder listings are compared
 * whole, so an added file fails a test just as a missing one does.
 */
#include "support/qt_app.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QResource>
#include <QSet>
#include <QSvgRenderer>

namespace {

// Sorted because QDirIterator promises no order; the result is then the same on each run.
QStringList files_under(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

const QStringList kTray{"alert-circle", "alert-triangle", "arrow-down",   "arrow-up",
                        "circle-check", "cloud",          "cloud-off",    "eye",
                        "layout-grid",  "lock",           "player-pause", "player-play",
                        "power",        "refresh",        "shield-check", "upload"};

}  // namespace

TEST(Resources, OurFilesAtTheirPaths)
{
    const QStringList fonts{"IBMPlexMono-Medium.ttf",  "IBMPlexMono-Regular.ttf",  "IBMPlexSans-Medium.ttf",
                            "IBMPlexSans-Regular.ttf", "IBMPlexSans-SemiBold.ttf", "Outfit-Medium.ttf",
                            "Outfit-SemiBold.ttf"};
    EXPECT_EQ(QDir(":/fonts/resources/fonts").entryList(QDir::Files, QDir::Name), fonts);

    const QStringList pictures{"account.png", "avatar.png",     "backup.png", "drive.png",   "external_link.png",
                               "folder.svg",  "icon_large.png", "info.png",   "lock.png",    "logo_64.png",
                               "logo_80.png", "network.svg",    "right.png",  "running.gif", "running.png",
                               "running.svg", "settings.svg",   "sync.png",   "sync.svg",    "trash.svg",
                               "upload.png"};
    EXPECT_EQ(QDir(":/icons/resources").entryList(QDir::Files, QDir::Name), pictures);
    EXPECT_EQ(QDir(":/templates/resources/templates").entryList(QDir::Files, QDir::Name),
              (QStringList{"blank.docx", "blank.pptx", "blank.xlsx"}));
    for (const char* qml : {":/qml/main.qml", ":/qml/CorPageMount.qml", ":/qml/CorVersionsDialog.qml"})
        EXPECT_TRUE(QFile::exists(qml)) << qml;

    // The tray pattern opens each of the 16 names, and nothing else.
    QStringList tray = QDir(":/icons/resources/tray").entryList(QDir::Files, QDir::Name);
    QStringList expected_tray;
    for (const QString& n : kTray)
        expected_tray << n + ".svg";
    // The suffix changes the order, so kTray's own order will not do: "cloud" comes before
    // "cloud-off", but "cloud-off.svg" comes before "cloud.svg", as '-' sorts below '.'.
    expected_tray.sort();
    EXPECT_EQ(tray, expected_tray);
    for (const QString& n : kTray) {
        QFile f(QString(":/icons/resources/tray/%1.svg").arg(n));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << n.toStdString();
        const QByteArray svg = f.readAll();
        EXPECT_TRUE(svg.contains("viewBox=\"0 0 24 24\"")) << n.toStdString();
        EXPECT_TRUE(svg.contains("stroke=\"currentColor\"")) << n.toStdString();
        EXPECT_TRUE(QSvgRenderer(svg).isValid()) << n.toStdString();
    }
    // Resource paths are case-sensitive, unlike files on some systems. A name in the wrong case
    // must fail here too.
    EXPECT_FALSE(QFile::exists(":/icons/resources/tray/Lock.svg"));
    EXPECT_FALSE(QFile::exists(":/icons/resources/Icon_large.png"));
    EXPECT_FALSE(QFile::exists(":/fonts/resources/fonts/ibmplexsans-regular.ttf"));
}

TEST(Resources, CompressedExactlyWhenItSavesSeventyPercent)
{
    // Qt's compressed form: 4-byte length, then a zlib stream at level 9.
    int compressed = 0, plain = 0;
    QStringList ours;
    for (const char* top : {":/qml", ":/fonts", ":/icons", ":/templates", ":/languages"})
        ours << files_under(top);
    for (const QString& path : ours) {
        QResource res(path);
        ASSERT_TRUE(res.isValid()) << path.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // QFile hands out the unpacked content even when the resource is stored compressed, so
        // this is the full size to measure against.
        const QByteArray data = f.readAll();
        const bool is_compressed = res.compressionAlgorithm() != QResource::NoCompression;
        bool expect = false;
        // An empty file is expected to be stored plain, and skipping it avoids a division by zero.
        // For the others the whole-number division rounds a saving down: 1000 bytes packed into
        // 301 save 69.9, which counts as 69 and stays plain, while 300 gives 70 and is compressed.
        // Content that grows when packed gives zero or less and stays plain.
        if (!data.isEmpty()) {
            const qint64 packed = qCompress(data, 9).size();
            expect = (data.size() - packed) * 100 / data.size() >= 70;
        }
        EXPECT_EQ(is_compressed, expect) << path.toStdString();
        if (is_compressed) {
            EXPECT_EQ(res.compressionAlgorithm(), QResource::ZlibCompression);
            ++compressed;
        } else {
            ++plain;
        }
    }
    // Without a lower bound the loop would also pass if the folders were empty and nothing had
    // been compared.
    EXPECT_GT(plain, 40);
}

TEST(Resources, SeventyPercentIsTheEdge)
{
    struct Case {
        const char* path;
        int ratio;
        bool compressed;
    } cases[] = {
        {":/ratio/ratio69.txt", 69, false}, {":/ratio/ratio70.txt", 70, true}, {":/ratio/empty.txt", -1, false}};
    for (const Case& c : cases) {
        QFile f(c.path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.path;
        const QByteArray data = f.readAll();
        // The measured ratio is checked first, so a fixture that has drifted off the edge is
        // noticed. The empty file is marked -1 because it has no ratio to work out.
        if (c.ratio >= 0) {
            EXPECT_EQ((data.size() - qCompress(data, 9).size()) * 100 / data.size(), c.ratio) << c.path;
        }
        EXPECT_EQ(QResource(c.path).compressionAlgorithm() == QResource::ZlibCompression, c.compressed) << c.path;
    }
}

TEST(Resources, PicturesFontsAndDocumentsAreWhatTheyClaim)
{
    // The font database used further down needs a running GUI application.
    test_app();
    const QImage logo(":/icons/resources/icon_large.png");
    EXPECT_EQ(logo.size(), QSize(512, 512));
    EXPECT_TRUE(logo.hasAlphaChannel());
    // The window's small logos are the large one as Qt Quick reads it at their size: a logo
    // changed without them would show two logos.
    for (int px : {64, 80}) {
        QImageReader scaled(":/icons/resources/icon_large.png");
        scaled.setScaledSize(QSize(px, px));
        const QImage expected = scaled.read();
        const QImage small(QString(":/icons/resources/logo_%1.png").arg(px));
        // QImage's comparison also looks at the pixel format, so the small logo is converted
        // first; otherwise equal pixels stored differently would count as a difference.
        EXPECT_EQ(small.convertToFormat(expected.format()), expected) << px;
    }
    EXPECT_EQ(QImage(":/icons/resources/lock.png").size(), QSize(96, 96));
    QSvgRenderer folder(QString(":/icons/resources/folder.svg"));
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(folder.defaultSize(), QSize(48, 40));

    QImageReader gif(":/icons/resources/running.gif");
    EXPECT_EQ(gif.imageCount(), 33);
    EXPECT_EQ(gif.loopCount(), -1);  // without end
    int frames = 0, total = 0, long_frames = 0;
    while (gif.canRead()) {
        const QImage frame = gif.read();
        // A frame that cannot be decoded ends the loop, and the frame count below then reports the
        // shortfall.
        if (frame.isNull())
            break;
        EXPECT_EQ(frame.size(), QSize(200, 200));
        ++frames;
        total += gif.nextImageDelay();
        long_frames += gif.nextImageDelay() == 40;
    }
    EXPECT_EQ(frames, 33);
    // The delays are in milliseconds, so one round lasts a second. As a single frame has 40, the
    // other 32 share 960, which is 30 each on average.
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(long_frames, 1);
    EXPECT_TRUE(QMovie(":/icons/resources/running.gif").isValid());

    // A set, since several font files can name the same family.
    QSet<QString> families;
    for (const QString& f : QDir(":/fonts/resources/fonts").entryList(QDir::Files)) {
        const int id = QFontDatabase::addApplicationFont(":/fonts/resources/fonts/" + f);
        ASSERT_GE(id, 0) << f.toStdString();
        for (const QString& fam : QFontDatabase::applicationFontFamilies(id))
            families.insert(fam);
    }
    EXPECT_TRUE(families.contains("IBM Plex Sans"));
    EXPECT_TRUE(families.contains("IBM Plex Mono"));
    EXPECT_TRUE(families.contains("Outfit"));

    for (const char* t : {"docx", "xlsx", "pptx"}) {
        QFile f(QString(":/templates/resources/templates/blank.") + t);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray zip = f.readAll();
        // Office documents are ZIP archives, which begin with this signature. Entry names are not
        // compressed in a ZIP, so the content-types part can be found by a plain search of the
        // bytes.
        EXPECT_TRUE(zip.startsWith("PK\x03\x04")) << t;
        EXPECT_TRUE(zip.contains("[Content_Types].xml")) << t;
    }
}
