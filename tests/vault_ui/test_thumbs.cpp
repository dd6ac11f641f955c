// Thumbnails of encrypted pictures and videos: kinds and picture steps, the
// encrypted disk cache across restarts, locks and sign-out, the memory cache,
// the queue, the real frame grab of a short video and the image provider.
#include "controller_fixture.h"

#include "corvane_vault/errors.h"
#include "preview/video_frame_job.h"
#include "vault_ui/frame_grabber.h"
#include "vault_ui/thumb_provider.h"
#include "vault_ui/thumbs.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickTextureFactory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace uitest;
using namespace cor_vault_thumbs;
using ThumbsAccess = VaultThumbsTestAccess;
namespace fs = std::filesystem;

Bytes bytes_of(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

// The top left quarter has its own colour, so the picture is not one flat area. The size is what
// the tests check after scaling.
QImage picture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(30, 120, 200));
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, QColor(240, 180, 20));
    return img;
}

// For JPEG the turn is written as orientation metadata and the pixels stay as they are, so a
// reader has to apply it to get the upright picture.
QByteArray encoded(const QImage& img, const char* format, QImageIOHandler::Transformations turn = {})
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, format);
    w.setTransformation(turn);
    w.write(img);
    return out;
}

// A missing thumbnail becomes a null image of size 0x0, so a size check fails with a readable
// message instead of dereferencing an empty optional.
QImage png_image(const std::optional<Png>& png)
{
    return png ? QImage::fromData(QByteArray::fromStdString(*png)) : QImage();
}

// Built by append: GCC 12 warns falsely on "text" + std::to_string(n).
std::string numbered(std::string prefix, int n)
{
    prefix.append(std::to_string(n));
    return prefix;
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Vault of the window fixture, with a JPEG, a PNG and what goes wrong.
struct Thumbs : Ctl {
    // The files are put first and the listing noted last, because the controller's map learns
    // codes and keys from that listing. broken.jpg has a picture's name but patterned bytes, so
    // only decoding can reject it; notes.txt is refused by its kind.
    Thumbs()
    {
        put("V/photo.jpg", bytes_of(encoded(picture(800, 400), "jpeg")), 1);
        put("V/shot.png", bytes_of(encoded(picture(120, 90), "png")), 2);
        put("V/broken.jpg", vt::pattern(3000, 3), 3);
        put("V/notes.txt", vt::pattern(100, 4), 4);
        EXPECT_TRUE(c->note_listing("V", 0, crv::rows_of_window(c->vault_core().list_folder("V")["files"])));
    }
    // The folder the controller's own thumbnails use. A test that builds another VaultThumbs on it
    // shares the disk cache but not the memory.
    fs::path dir() const { return root / "thumbs"; }
    // Requests for file contents so far. Tests compare the count before and after a call to tell a
    // cached answer from a fetched one.
    std::size_t reads() { return service.count("/vfile"); }
};

TEST(Thumbs, KindsTypesAndScaling)
{
    // The extension comes from the last path part, so "folder.jpg/readme" has none. An svg is of
    // the image kind here although the supported types below leave it out.
    const std::vector<std::pair<std::optional<std::string>, std::string>> kinds = {
        {"photo.JPG", "image"}, {"logo.svg", "image"},          {"clip.TS", "video"}, {"a.b.mp4", "video"},
        {"a..jpg", "image"},    {"archive.tar.gz", "other"},    {".jpg", "other"},    {"..jpg", "other"},
        {"file.", "other"},     {"folder.jpg/readme", "other"}, {"", "other"},        {std::nullopt, "other"}};
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(kind_of(name), kind) << name.value_or("(none)");

    // The result has a fixed order whatever order Qt reports, and "jpeg" brings both of its
    // spellings.
    EXPECT_EQ(supported_types_of({"png", "jpeg", "svg", "gif"}), (QStringList{"jpg", "jpeg", "png", "gif"}));
    EXPECT_EQ(supported_types_of({"heif", "webp"}), (QStringList{"webp"})) << "heif is looked up as heic";
    EXPECT_EQ(supported_types_of({"HEIC", "b\xc3mp"}), (QStringList{"bmp", "heic", "heif"})) << "non-ASCII dropped";
    // Qt finds its image format plugins through the application object, so one must exist before
    // the real list is asked for.
    gui_app();
    const QStringList real = supported_types();
    EXPECT_TRUE(real.contains("jpg") && real.contains("png"));
    EXPECT_FALSE(real.contains("svg"));

    // The longer side is brought down to 256 and smaller pictures are left alone. For 300x900 the
    // factor is 256/900, so the width 85.3 becomes 85.
    const std::vector<std::tuple<int, int, int, int>> sizes = {
        {100, 50, 100, 50}, {1024, 512, 256, 128}, {512, 512, 256, 256}, {256, 100, 256, 100}, {300, 900, 85, 256}};
    for (const auto& [w, h, ew, eh] : sizes) {
        const QImage out = png_image(image_to_png(picture(w, h)));
        EXPECT_EQ(out.size(), QSize(ew, eh)) << w << "x" << h;
    }
    EXPECT_FALSE(image_to_png(QImage()));
    EXPECT_FALSE(image_to_png(std::nullopt));

    // The turn a photo records is applied; bytes Qt refuses give nothing.
    const QByteArray turned = encoded(picture(400, 200), "jpeg", QImageIOHandler::TransformationRotate90);
    // The stored 400x200 turns into 200x400 and then shrinks by 256/400 to 128x256. Without the
    // turn it would come out as 256x128.
    EXPECT_EQ(png_image(decode_picture(turned.toStdString())).size(), QSize(128, 256));
    const QByteArray png = encoded(picture(64, 64), "png");
    // Forty bytes of a PNG still hold its signature and header, so the reader recognises the
    // format and fails only at the missing picture data.
    for (const std::string& bad : {std::string(), text(vt::pattern(500, 9)), png.left(40).toStdString()})
        EXPECT_FALSE(decode_picture(bad));

    const std::string id = id_of("ABCDEF");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id, id_of("ABCDEF"));
    // Letter case is part of the key text, so it must not be folded: two keys differing only in
    // case would share one cache file.
    EXPECT_NE(id, id_of("abcdef"));
}

TEST(Thumbs, PicturesAreCachedEncryptedAndFollowTheVault)
{
    Thumbs t;
    const Json jpg = t.row("V", "photo.jpg"), png = t.row("V", "shot.png");
    EXPECT_FALSE(Access::thumbs(*t.c)->thumbnail(jpg)) << "locked: nothing";
    EXPECT_FALSE(fs::exists(t.dir()));
    ASSERT_TRUE(t.unlock_now());

    const auto a = Access::thumbs(*t.c)->thumbnail(jpg);
    const auto b = Access::thumbs(*t.c)->thumbnail(png);
    EXPECT_EQ(png_image(a).size(), QSize(256, 128));
    EXPECT_EQ(png_image(b).size(), QSize(120, 90)) << "never enlarged";
    // Counted after both pictures were fetched, so that any further read would have to come from
    // the repeated request.
    const std::size_t reads = t.reads();
    EXPECT_EQ(Access::thumbs(*t.c)->thumbnail(jpg), a) << "from memory";
    EXPECT_EQ(t.reads(), reads);

    // On disk: owner-only folder, key text, line feed, padded blocks; no PNG bytes in the clear.
    EXPECT_EQ(fs::status(t.dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path file = ThumbsAccess::path(*Access::thumbs(*t.c), id_of(cor_vault::wrapped_key_of(jpg)));
    const std::string stored = slurp(file);
    const auto nl = stored.find('\n');
    // 512 hex digits stand for 256 bytes, the sealed key of this one file. The line feed ends it,
    // and the encrypted picture follows as raw bytes.
    ASSERT_EQ(nl, 512u);
    EXPECT_EQ(stored.substr(0, nl).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Padding adds 1 to 16 bytes, a whole block when the size already fits: 1000 bytes become
    // 1008, and 1008 become 1024.
    EXPECT_EQ(stored.size() - nl - 1, 16 * (a->size() / 16 + 1));
    EXPECT_EQ(stored.find("PNG"), std::string::npos);
    ThumbsAccess::write_disk(*Access::thumbs(*t.c), "same", *a);
    const std::string first = slurp(ThumbsAccess::path(*Access::thumbs(*t.c), "same"));
    ThumbsAccess::write_disk(*Access::thumbs(*t.c), "same", *a);
    EXPECT_NE(slurp(ThumbsAccess::path(*Access::thumbs(*t.c), "same")), first) << "every write draws a new key";

    // A restart reads the disk cache, not the file server.
    VaultThumbs restarted(&t.c->vault_core(), t.dir());
    // The new object starts with an empty memory on the same folder, so an unchanged read count
    // means that the picture came from disk.
    EXPECT_EQ(restarted.thumbnail(jpg), a);
    EXPECT_EQ(t.reads(), reads);

    // Locked: unreadable, and the file stays for the next unlock.
    t.c->lock();
    // The disk step is asked directly, since a copy in the object's memory could otherwise hide
    // whether the file can be opened. Failing for want of the key must not count as damage, or
    // each lock would cost the whole cache.
    EXPECT_FALSE(ThumbsAccess::read_disk(restarted, id_of(cor_vault::wrapped_key_of(jpg))));
    EXPECT_FALSE(Access::thumbs(*t.c)->thumbnail(jpg));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(Access::thumbs(*t.c)->memory_size(), 0u) << "a lock empties the memory";
    ASSERT_TRUE(t.unlock_now());
    EXPECT_EQ(ThumbsAccess::read_disk(restarted, id_of(cor_vault::wrapped_key_of(jpg))), a);

    t.c->sign_out();
    EXPECT_FALSE(fs::exists(t.dir())) << "no file of the account that left";
    EXPECT_FALSE(Access::thumbs(*t.c)->thumbnail(jpg));
}

// The cache is sealed with the public key the account has now: a key answer that names another
// key is followed, also back to the first one.
TEST(Thumbs, TheCacheIsSealedWithTheAccountsKeyOfNow)
{
    // One object serves every round below, so a key it kept from an earlier answer would show up
    // as a mismatch.
    SealingKey sealing;
    // Only the public key differs from the usual answer. It is dumped because the field carries
    // the key as JSON text, not as a nested object.
    const auto keys_with = [](const Json& jwk) {
        Json k = v1_result();
        k["master_key_public"] = jwk.dump();
        return corvane_vault::VaultKeys::from_api(k);
    };
    for (const vt::TestKey* key : {&vt::account_2048(), &vt::other_2048(), &vt::account_2048()}) {
        const auto sealed_with = sealing.of(keys_with(key->public_jwk));
        EXPECT_TRUE(sealed_with->same_as(key->public_jwk)) << key->pem;
    }
    // The object has already sealed with a good key by now, yet an answer that says the Vault is
    // off must throw rather than fall back on that key.
    Json off = v1_result();
    off["enabled"] = false;
    EXPECT_THROW(sealing.of(corvane_vault::VaultKeys::from_api(off)), corvane_vault::VaultNotSetUpError);
}

TEST(Thumbs, BrokenOversizedAndUnwantedFilesGiveNothing)
{
    Thumbs t;
    ASSERT_TRUE(t.unlock_now());
    std::size_t reads = t.reads();
    EXPECT_FALSE(Access::thumbs(*t.c)->thumbnail(t.row("V", "broken.jpg")));
    // The name promises a picture, so the content has to be fetched once before it proves
    // undecodable. After that the file is remembered as hopeless and not fetched again.
    EXPECT_GT(t.reads(), reads);
    reads = t.reads();
    EXPECT_FALSE(Access::thumbs(*t.c)->thumbnail(t.row("V", "broken.jpg"))) << "given up until the next lock";
    EXPECT_EQ(t.reads(), reads);

    Json folder = t.row("V", "photo.jpg");
    // Both rows start from a photo that works and get a single flaw, so nothing else can be the
    // reason for the refusal. The last row in the loop is not even a JSON object.
    folder["IsDir"] = true;
    Json plain = t.row("V", "photo.jpg");
    plain.erase("file_key");
    for (const Json& row : {t.row("V", "notes.txt"), folder, plain, Json("x")})
        EXPECT_FALSE(Access::thumbs(*t.c)->thumbnail(row));
    EXPECT_EQ(t.reads(), reads) << "unwanted rows read nothing";

    // Above the byte limit: one size request, no fetch of the body, given up.
    VaultThumbs small(&t.c->vault_core(), t.root / "small", nullptr, 1000);
    // Clearing the log leaves only what the object with the 1000-byte limit asks for.
    t.service.clear_requests();
    EXPECT_FALSE(small.thumbnail(t.row("V", "photo.jpg")));
    const auto asked = t.service.requests_for("/vfile");
    ASSERT_EQ(asked.size(), 1u);
    // A range of one byte is enough to learn the size, as HTTP gives the full length in the
    // answer's Content-Range. The large body is never transferred.
    EXPECT_EQ(asked[0].header("Range"), "bytes=0-0");
    EXPECT_TRUE(small.thumbnail(t.row("V", "shot.png"))) << "a small one still comes";
}

TEST(Thumbs, DamagedCacheFilesAreDroppedWhileUnlocked)
{
    Thumbs t;
    ASSERT_TRUE(t.unlock_now());
    auto& th = *Access::thumbs(*t.c);
    const Png png = *th.thumbnail(t.row("V", "shot.png"));
    // A sound file under a plain name serves as raw material for the damaged ones and as the
    // control at the end.
    ThumbsAccess::write_disk(th, "good", png);
    const std::string good = slurp(ThumbsAccess::path(th, "good"));
    const auto put = [&](const std::string& tid, const std::string& content) {
        std::ofstream(ThumbsAccess::path(th, tid), std::ios::binary) << content;
    };
    // Three kinds of damage: no line feed to end the key text, key text that is not hex before a
    // sound body, and a body one byte short, which no longer makes whole blocks.
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"nolf", "ABCDEF"},
        {"nothex", "XYZ\n" + good.substr(good.find('\n') + 1)},
        {"cut", good.substr(0, good.size() - 1)}};
    // Locked, only the file without a line feed can be told damaged.
    t.c->lock();
    for (const auto& [tid, content] : damaged)
        put(tid, content);
    for (const auto& [tid, content] : damaged) {
        EXPECT_FALSE(ThumbsAccess::read_disk(th, tid));
        EXPECT_EQ(fs::exists(ThumbsAccess::path(th, tid)), tid != "nolf") << tid;
    }
    ASSERT_TRUE(t.unlock_now());
    // The files are written anew because the locked round already removed "nolf". With the key at
    // hand, all three can be judged and are deleted.
    for (const auto& [tid, content] : damaged) {
        put(tid, content);
        EXPECT_FALSE(ThumbsAccess::read_disk(th, tid));
        EXPECT_FALSE(fs::exists(ThumbsAccess::path(th, tid))) << tid;
    }
    EXPECT_EQ(ThumbsAccess::read_disk(th, "good"), png);
}

TEST(Thumbs, TrimKeepsTheNewestAndTheMemoryKeepsTheLastUsed)
{
    Thumbs t;
    // No grabber, a disk limit of 1000 bytes and room for three thumbnails in memory, small enough
    // to count through by hand.
    VaultThumbs th(&t.c->vault_core(), t.dir(), nullptr, MAX_PICTURE_BYTES, 1000, 3);
    fs::create_directories(t.dir());
    // One clock reading for all files gives "a" and "b" exactly equal times, which the tie rule
    // needs.
    const auto now = fs::file_time_type::clock::now();
    // 1010 bytes: down to 800 at most, oldest first, the smaller first at equal times.
    const std::vector<std::tuple<std::string, int, int>> files = {
        {"b", 260, 5}, {"a", 250, 5}, {"c", 300, 4}, {"d", 200, 3}};
    for (const auto& [id, size, hours] : files) {
        std::ofstream(ThumbsAccess::path(th, id), std::ios::binary) << std::string(size, 'x');
        fs::last_write_time(ThumbsAccess::path(th, id), now - std::chrono::hours(hours));
    }
    std::ofstream(t.dir() / "z.tmp") << std::string(5000, 'x');
    // "a" and "b" are equally old, so the smaller "a" (250) goes first. That leaves 760, already
    // under 800, and "b" survives. The 5000 bytes of z.tmp are not counted, or the others would
    // have gone too.
    th.trim();
    EXPECT_FALSE(fs::exists(ThumbsAccess::path(th, "a")));
    EXPECT_TRUE(fs::exists(ThumbsAccess::path(th, "b")) && fs::exists(ThumbsAccess::path(th, "c")) &&
                fs::exists(t.dir() / "z.tmp"));
    th.trim();  // 760 bytes: within the limit
    EXPECT_TRUE(fs::exists(ThumbsAccess::path(th, "b")));

    for (const char* id : {"a", "b", "c"})
        ThumbsAccess::remember(th, id, id, 0);
    // A lookup counts as use and moves "a" to the front, so "b" is the oldest when "d" needs room.
    EXPECT_TRUE(ThumbsAccess::remembered(th, "a"));  // "a" is now the most recent
    ThumbsAccess::remember(th, "d", "d", 0);
    EXPECT_FALSE(ThumbsAccess::remembered(th, "b"));
    EXPECT_TRUE(ThumbsAccess::remembered(th, "a") && ThumbsAccess::remembered(th, "c") &&
                ThumbsAccess::remembered(th, "d"));
    // The last argument is the generation the thumbnail was made under. Work begun before the
    // memory was cleared must not put its result back afterwards, so a number other than the
    // current one is refused.
    EXPECT_FALSE(ThumbsAccess::remember(th, "e", "e", 7)) << "made under another generation";

    // The default limit.
    VaultThumbs dflt(&t.c->vault_core(), t.dir());
    // One more than the limit is added, so exactly the first entry has to give way.
    for (int i = 0; i <= MEMORY_LIMIT; ++i)
        ThumbsAccess::remember(dflt, numbered("id", i), "x", 0);
    EXPECT_EQ(dflt.memory_size(), static_cast<std::size_t>(MEMORY_LIMIT));
    EXPECT_FALSE(ThumbsAccess::remembered(dflt, "id0"));
    EXPECT_TRUE(ThumbsAccess::remembered(dflt, "id1"));
}

// Sign-out must not leave a thumbnail of the account behind, even when writers are busy.
TEST(Thumbs, SignOutWaitsForWritersBeforeWiping)
{
    Thumbs t;
    ASSERT_TRUE(t.unlock_now());
    auto& th = *Access::thumbs(*t.c);
    const Png png = *th.thumbnail(t.row("V", "shot.png"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    // Three threads rewrite 20 names each without pause, so that files are being written at
    // whatever moment the sign-out comes.
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; !stop; ++i)
                ThumbsAccess::write_disk(th, numbered(numbered("w", w) + "_", i % 20), png);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The writers are stopped only after sign-out returns. It must therefore wait for writes under
    // way and also refuse later ones, or the wiped folder would come back.
    t.c->sign_out();
    stop = true;
    // Joined before the check, so that it sees the final state and no write can follow it.
    for (auto& w : writers)
        w.join();
    EXPECT_FALSE(fs::exists(t.dir()));
}

TEST(Thumbs, QueueAnswersOnWorkersAndStopsAtClose)
{
    Thumbs t;
    ASSERT_TRUE(t.unlock_now());
    VaultThumbs th(&t.c->vault_core(), t.dir());
    // Answers arrive on worker threads, so the map is touched under this lock until all three are
    // in.
    std::mutex m;
    std::map<std::string, std::optional<Png>> answers;
    std::set<std::string> threads;
    for (const char* name : {"photo.jpg", "shot.png", "notes.txt"})
        th.submit(t.row("V", name), [&, name = std::string(name)](std::optional<Png> png) {
            std::lock_guard g(m);
            answers[name] = std::move(png);
        });
    ASSERT_TRUE(until([&] {
        std::lock_guard g(m);
        return answers.size() == 3;
    }));
    EXPECT_TRUE(answers["photo.jpg"] && answers["shot.png"]);
    EXPECT_FALSE(answers["notes.txt"]);

    // A job cancelled before it is taken is answered with nothing and no work.
    auto job = std::make_shared<std::atomic<int>>(0);
    // Closed before the request is made. After join no worker is left that could still answer, so
    // a zero count is final. The callback shares ownership of the counter, so it stays valid
    // however long the request is kept.
    th.close();
    auto late = th.submit(t.row("V", "photo.jpg"), [job](std::optional<Png>) { ++*job; });
    th.join();
    EXPECT_EQ(job->load(), 0) << "never answered after close";

    VaultThumbs fresh(&t.c->vault_core(), t.root / "fresh");
    std::atomic<int> empty_answers{0};
    t.c->lock();  // locked: every picture answers nothing at once
    // Whether a worker takes a request before or after the cancel, its answer is empty: the Vault
    // is locked, or the request was cancelled. The count must reach five in either case.
    for (int i = 0; i < 5; ++i) {
        auto j = fresh.submit(t.row("V", "photo.jpg"), [&](std::optional<Png> p) { empty_answers += p ? 0 : 1; });
        j->cancel();
    }
    ASSERT_TRUE(until([&] { return empty_answers == 5; }));
    EXPECT_FALSE(fs::exists(t.root / "fresh"));
}

// A short video made by ffmpeg, grabbed for real through the Vault's loopback stream.
TEST(Thumbs, VideoFrameIsGrabbedFromTheDecryptedStream)
{
    Thumbs t;
    const fs::path clip = t.root / "clip.mp4";
    // Two seconds of a test picture. The faststart flag puts the index at the front, where a
    // player reading a stream meets it first. The path is quoted because the command goes through
    // a shell.
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 "
                            "-pix_fmt yuv420p -c:v mpeg4 -movflags +faststart '" +
                            clip.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg is one of the test dependencies";
    const std::string data = slurp(clip);
    t.put("V/clip.mp4", Bytes(data.begin(), data.end()), 7);
    t.put("V/junk.mov", vt::pattern(4096, 8), 8);
    // The fixture noted its listing before these two files existed, so the folder is listed again.
    ASSERT_TRUE(t.c->note_listing("V", 0, crv::rows_of_window(t.c->vault_core().list_folder("V")["files"])));
    ASSERT_TRUE(t.unlock_now());

    std::optional<Png> png;
    std::atomic<bool> answered{false};
    // Asked through the queue because a grab needs the GUI thread's event loop, which a direct
    // call from here would block. The callback stores the picture before it sets the flag, so
    // whoever sees the flag sees the whole picture.
    Access::thumbs(*t.c)->submit(t.row("V", "clip.mp4"), [&](std::optional<Png> p) {
        png = std::move(p);
        answered = true;
    });
    ASSERT_TRUE(until([&] { return answered.load(); }, 40));
    ASSERT_TRUE(png) << "GStreamer decodes the clip";
    EXPECT_EQ(png_image(png).size(), QSize(256, 192));
    EXPECT_TRUE(fs::exists(
        ThumbsAccess::path(*Access::thumbs(*t.c), id_of(cor_vault::wrapped_key_of(t.row("V", "clip.mp4"))))));

    // png still holds the first clip's frame, so it is empty at the end only if the second answer
    // really replaced it.
    answered = false;
    Access::thumbs(*t.c)->submit(t.row("V", "junk.mov"), [&](std::optional<Png> p) {
        png = std::move(p);
        answered = true;
    });
    ASSERT_TRUE(until([&] { return answered.load(); }, 40));
    EXPECT_FALSE(png) << "media the player refuses gives nothing";
    EXPECT_TRUE(until([&] { return Access::grabber(*t.c).live_jobs() == 0; }, 5)) << "players are torn down";
    EXPECT_EQ(t.c->vault_core().open_count(), 0u) << "streams are closed";

    // Without a grabber videos get nothing and nothing is opened.
    VaultThumbs no_grab(&t.c->vault_core(), t.root / "ng");
    // The separate folder matters: the controller's cache already holds this clip's frame and
    // would answer without any grabber.
    EXPECT_FALSE(no_grab.thumbnail(t.row("V", "clip.mp4")));
}

// The video step with a stand-in grabber: what it is handed, when it gives up, and what it leaves open.
TEST(Thumbs, VideoStepWithAStandInGrabber)
{
    Thumbs t;
    t.put("V/a.mp4", vt::pattern(4000, 11), 11);
    t.put("V/b.mkv", vt::pattern(4000, 12), 12);
    ASSERT_TRUE(t.c->note_listing("V", 0, crv::rows_of_window(t.c->vault_core().list_folder("V")["files"])));
    ASSERT_TRUE(t.unlock_now());
    std::vector<std::string> urls;
    // Captured by reference, so the test decides between calls whether the grabber finds a frame.
    // The files' patterned bytes do not matter, as nothing here decodes them.
    std::optional<QImage> frame;
    VaultThumbs th(&t.c->vault_core(), t.dir(), [&](const std::string& url) {
        urls.push_back(url);
        EXPECT_EQ(t.c->vault_core().open_count(), 1u) << "the stream is open while the frame is taken";
        return frame;
    });
    EXPECT_FALSE(th.thumbnail(t.row("V", "a.mp4")));
    EXPECT_FALSE(th.thumbnail(t.row("V", "a.mp4"))) << "no frame: given up until the next lock";
    // Two requests but one address: the second was turned down before a stream was opened.
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].rfind("http://127.0.0.1:", 0), 0u);
    // The other video is used from here on because a.mp4 stays given up. 640x360 shrinks by
    // 256/640 to 256x144.
    frame = picture(640, 360);
    EXPECT_EQ(png_image(th.thumbnail(t.row("V", "b.mkv"))).size(), QSize(256, 144));
    EXPECT_EQ(t.c->vault_core().open_count(), 0u) << "streams closed, holds released";
    th.clear_memory();
    // The video step is called directly with a cancel check that says yes at once. The count below
    // stays at two, one grab for each file.
    EXPECT_FALSE(ThumbsAccess::make_video(th, t.row("V", "b.mkv"), cor_vault::wrapped_key_of(t.row("V", "b.mkv")), "x",
                                          [] { return true; }))
        << "a cancelled request opens nothing";
    EXPECT_EQ(urls.size(), 2u);
}

TEST(Thumbs, FrameJobSeekTargets)
{
    // Up to 2500 the target is the middle; above it, or with no known duration (0 or -1), it is
    // 1000. A duration of 1 gives 0 by whole-number division.
    const std::vector<std::pair<qint64, int>> cases = {{2000, 1000}, {2500, 1250}, {2501, 1000},
                                                       {0, 1000},    {-1, 1000},   {1, 0}};
    for (const auto& [duration, target] : cases)
        EXPECT_EQ(FrameJob::target_for(duration), target) << duration;
    // A grab the GUI never serves ends with nothing after its bound.
    gui_app();
    VideoFrameGrabber g(0.05);
    g.set_gui_grace(0.05);
    // Starts with an image in it, so an empty result proves that grab returned nothing rather than
    // never having run.
    std::optional<QImage> got = QImage(1, 1, QImage::Format_RGB32);
    std::thread worker([&] { got = g.grab("http://127.0.0.1:1/none"); });
    worker.join();  // the event loop never runs here
    EXPECT_FALSE(got);
    // The request was queued for this thread and is delivered only now, after the worker gave up.
    // It has to be dropped, or a player would run with nobody waiting for it.
    QCoreApplication::processEvents();  // delivers the late request
    EXPECT_EQ(g.live_jobs(), 0u) << "a grab its worker gave up on starts no player";
}

TEST(Thumbs, ImageProviderAnswersVaultThumbAddresses)
{
    Thumbs t;
    ASSERT_TRUE(t.unlock_now());
    std::vector<QString> asked;
    // The lookup is handed in as a function, so the test can record which codes are asked for
    // while still answering from the controller's map.
    auto provider = make_provider(Access::thumbs(*t.c), [&](const QString& code) {
        asked.push_back(code);
        const auto row = Access::map(*t.c)->row_for_code(code.toStdString());
        return row ? std::optional<Json>(crv::window_row(*row)) : std::nullopt;
    });
    const QString code = t.c->code_for_path("V/photo.jpg");
    ASSERT_FALSE(code.isEmpty());
    // The caller owns both the response and its texture factory, hence the two unique_ptrs. A
    // failed response may have no factory, which gives a null image.
    const auto answer = [&](const QString& id, QSize size = {}) {
        std::unique_ptr<ThumbResponse> r(static_cast<ThumbResponse*>(provider->requestImageResponse(id, size)));
        EXPECT_TRUE(until([&] { return r->finished_sent(); }, 20)) << id.toStdString();
        std::unique_ptr<QQuickTextureFactory> f(r->textureFactory());
        return std::make_pair(r->errorString(), f ? f->image() : QImage());
    };
    // The part after "?" is not in the code that is looked up, and the requested 30x30 is ignored:
    // the thumbnail comes in its stored size.
    auto [error, image] = answer(code + "?r=3", QSize(30, 30));
    EXPECT_EQ(error, "");
    EXPECT_EQ(image.size(), QSize(256, 128));
    EXPECT_EQ(answer("/" + code + "/").second.size(), QSize(256, 128));
    EXPECT_EQ(asked, (std::vector<QString>{code, code}));
    // An unknown code and a known file that has no thumbnail end in the same error text.
    EXPECT_EQ(answer("nope?r=1").first, "no thumbnail");
    EXPECT_EQ(answer(t.c->code_for_path("V/notes.txt")).first, "no thumbnail");

    // The address is cut at the first "?" and then loses its outer slashes. Inner ones stay, as in
    // "a/b".
    const std::vector<std::pair<QString, QString>> codes = {
        {"abc?r=1", "abc"}, {"//abc//?r=2", "abc"}, {"/abc/", "abc"}, {"abc", "abc"}, {"a/b?x?y", "a/b"}};
    for (const auto& [id, want] : codes)
        EXPECT_EQ(code_of(id), want) << id.toStdString();

    // The provider the controller made follows its map.
    ASSERT_TRUE(Access::thumb_provider(*t.c));
    std::unique_ptr<ThumbResponse> r(
        static_cast<ThumbResponse*>(Access::thumb_provider(*t.c)->requestImageResponse(code + "?r=1", {})));
    ASSERT_TRUE(until([&] { return r->finished_sent(); }, 20));
    EXPECT_EQ(r->errorString(), "");
}

// The real QML image loader through the controller's provider, as the file page uses it.
TEST(Thumbs, QmlImageLoadsThroughTheProvider)
{
    Thumbs t;
    ASSERT_TRUE(t.unlock_now());
    QQmlEngine qml;
    // The engine takes ownership of an image provider, so the pointer is released to it; keeping
    // it here as well would delete it twice.
    qml.addImageProvider("vaultthumb", Access::thumb_provider(*t.c).release());
    const QString code = t.c->code_for_path("V/shot.png");
    QQmlComponent component(&qml);
    // One address that exists and one that does not, loaded side by side. The aliases bring both
    // states out to where the test can read them.
    component.setData(("import QtQuick\nItem { property alias status: a.status; property alias status2: b.status\n"
                       "Image { id: a; asynchronous: true; source: 'image://vaultthumb/" +
                       code + "?r=1' }\nImage { id: b; asynchronous: true; source: 'image://vaultthumb/none?r=1' } }")
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item) << component.errorString().toStdString();
    EXPECT_TRUE(until([&] { return item->property("status").toInt() == 1; }, 20)) << "Image.Ready";
    EXPECT_TRUE(until([&] { return item->property("status2").toInt() == 3; }, 20)) << "Image.Error";
    // A second view of the same address loads as well.
    std::unique_ptr<QObject> again(component.create());
    EXPECT_TRUE(until([&] { return again->property("status").toInt() == 1; }, 20));
}

}  // namespace
