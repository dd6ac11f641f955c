// The window's audio player state: queue order, repeat, shuffle, history, stale answers, Vault lock.
#include "qml/window_fixture.h"

using namespace qmltest;

namespace {
// Row 0 alone has a remote thumbnail, a generic type icon, and the others leave it empty, so one
// queue serves both cover cases. The prefix sets the file codes: tracks(2, "v") gives v0 and v1.
QVariantList tracks(int n, const QString& code_prefix = "c")
{
    QVariantList out;
    for (int i = 0; i < n; ++i)
        out << QVariantMap{{"Name", QString("song%1.mp3").arg(i)},
                           {"FullPath", QString("Music/song%1.mp3").arg(i)},
                           {"file_code", code_prefix + QString::number(i)},
                           {"link", QString("https://site.invalid/%1").arg(i)},
                           {"thumbnail", i == 0 ? "https://site.invalid/images/icon/mp3.png" : ""},
                           {"thumbnail_local", "qrc:/icons/resources/icon_large.png"}};
    return out;
}
}  // namespace

class Player : public Window {
protected:
    QObject* player = nullptr;
    // Called by the test itself, since stored choices must be in engine->settings before the
    // window loads. Until it has run, player is null and index() must not be called.
    void start()
    {
        load();
        player = obj("player");
    }
    int index() { return player->property("index").toInt(); }
    int requests() { return engine->calls_named("request_audio_url").size(); }
};

TEST_F(Player, StoredChoicesFallBack)
{
    engine->settings["player_repeat"] = "x";
    engine->settings["player_volume"] = "abc";
    engine->settings["player_shuffle"] = "1";
    start();
    EXPECT_EQ(player->property("repeatMode").toInt(), 0);
    EXPECT_DOUBLE_EQ(player->property("volume").toDouble(), 0.8);
    EXPECT_TRUE(player->property("shuffle").toBool());
    // 1.5 is cut to the top of the range, 1, and the cut value is what gets stored.
    call(player, "setVolume", {1.5});
    EXPECT_DOUBLE_EQ(player->property("volume").toDouble(), 1);
    EXPECT_EQ(engine->settings.value("player_volume").toString(), "1");
    // The modes run 0, 1, 2 and back to 0, so three steps from the fallback end where they began.
    // The stored "x" turning into "0" shows that the steps were saved.
    call(player, "cycleRepeat");
    call(player, "cycleRepeat");
    call(player, "cycleRepeat");
    EXPECT_EQ(engine->settings.value("player_repeat").toString(), "0");
    // Just the last extension goes, and a dot at the very start belongs to the name.
    const std::pair<const char*, const char*> names[] = {
        {"song.mp3", "song"}, {".hidden", ".hidden"}, {"a.b.c", "a.b"}, {"plain", "plain"}};
    for (const auto& [in, want] : names)
        EXPECT_EQ(call(player, "displayName", {in}).toString(), want);
}

TEST_F(Player, QueueOrderAndRepeat)
{
    start();
    call(player, "playQueue", {tracks(3), 0, "Music"});
    EXPECT_EQ(index(), 0);
    EXPECT_EQ(player->property("trackName").toString(), "song0");
    EXPECT_EQ(player->property("coverUrl").toString(), "") << "a generic type icon is no cover";
    EXPECT_TRUE(player->property("loading").toBool());
    EXPECT_EQ(engine->calls_named("request_audio_url").last(),
              "request_audio_url|Music/song0.mp3|c0|https://site.invalid/0|song0.mp3");
    // Track 2 has an empty thumbnail, so its local one becomes the cover.
    call(player, "playAt", {2});
    EXPECT_EQ(player->property("coverUrl").toString(), "qrc:/icons/resources/icon_large.png");
    // Natural end of the last track with repeat off: stops, the track stays current.
    const int before = requests();
    // True stands for the natural end of a track, false for a step made by hand.
    call(player, "next", {true});
    EXPECT_EQ(index(), 2);
    EXPECT_EQ(requests(), before);
    EXPECT_TRUE(player->property("hasTrack").toBool());
    call(player, "next", {false});
    EXPECT_EQ(index(), 0) << "next by hand wraps to the first";
    // Repeat one restarts on a natural end without a new address; by hand it moves on.
    call(player, "cycleRepeat");
    call(player, "cycleRepeat");
    EXPECT_EQ(player->property("repeatMode").toInt(), 2);
    const int r1 = requests();
    call(player, "next", {true});
    EXPECT_EQ(index(), 0);
    EXPECT_EQ(requests(), r1);
    call(player, "next", {false});
    EXPECT_EQ(index(), 1);
    // prev early in the first track plays the last one.
    call(player, "playAt", {0});
    call(player, "prev");
    EXPECT_EQ(index(), 2);
    // tracks() builds new rows here, so isCurrent has to match on their contents and not on the
    // object.
    EXPECT_TRUE(call(player, "isCurrent", {tracks(3)[2]}).toBool());
    EXPECT_FALSE(call(player, "isCurrent", {tracks(3)[1]}).toBool());
}

TEST_F(Player, ShuffleAlternatesAndWalksBackThroughHistory)
{
    start();
    call(player, "toggleShuffle");
    EXPECT_EQ(engine->settings.value("player_shuffle").toString(), "1");
    // Two tracks leave shuffle one other choice, so the index must alternate; a pick that could
    // return the current track would soon fail in six steps.
    call(player, "playQueue", {tracks(2), 0, ""});
    for (int i = 0; i < 6; ++i) {
        const int was = index();
        call(player, "next", {true});
        EXPECT_NE(index(), was) << "shuffle never ends playback and never repeats the same track";
    }
    call(player, "playQueue", {tracks(5), 0, ""});
    QList<int> seen{index()};
    for (int i = 0; i < 60; ++i) {
        call(player, "next", {false});
        seen << index();
    }
    // Sixty steps were taken but the history keeps fifty entries, so the oldest have dropped out.
    // The three steps back below stay well within what is left.
    EXPECT_EQ(player->property("history").toList().size(), 50);
    for (int i = 0; i < 3; ++i) {
        // The last entry is the current track, so it goes before the comparison: with seen ending
        // in 4, 1, 3, prev must give 1.
        seen.removeLast();
        call(player, "prev");
        EXPECT_EQ(index(), seen.last());
    }
}

TEST_F(Player, OnlyTheAwaitedAnswerCounts)
{
    start();
    call(player, "playQueue", {tracks(3), 0, ""});
    call(player, "playAt", {1});
    // Two requests are open by now. The answer is matched by its path, and song0 is no longer the
    // current track.
    emit engine->qmlAudioUrlReady("Music/song0.mp3", "http://127.0.0.1:9/x", "song0.mp3", "");
    EXPECT_TRUE(player->property("loading").toBool()) << "an answer for a skipped track is ignored";
    EXPECT_EQ(obj("audio")->property("source").toUrl(), QUrl());

    // No streamable address: the preview flow takes the track and the message is shown.
    emit engine->qmlAudioUrlReady("Music/song1.mp3", "", "song1.mp3", "This format needs the download player");
    EXPECT_FALSE(player->property("loading").toBool());
    EXPECT_EQ(player->property("errorText").toString(), "This format needs the download player");
    // The empty field before the name is the thumbnail, which track 1 lacks.
    EXPECT_EQ(engine->calls_named("preview_remote_file_with_meta"),
              QStringList{"preview_remote_file_with_meta|Music/song1.mp3|c1|https://site.invalid/1||song1.mp3"});

    call(player, "playAt", {2});
    call(player, "stop");
    // Stopping also reaches the Vault controller. A count of 1 shows too that the playQueue and
    // playAt calls above did not.
    EXPECT_EQ(engine->_vault.audio_stops, 1);
    EXPECT_EQ(index(), -1);
    EXPECT_TRUE(player->property("queue").toList().isEmpty());
    emit engine->qmlAudioUrlReady("Music/song2.mp3", "http://127.0.0.1:9/y", "song2.mp3", "");
    EXPECT_EQ(obj("audio")->property("source").toUrl(), QUrl()) << "nothing plays after stop";
}

TEST_F(Player, VaultLockStopsOnlyAVaultSong)
{
    engine->_vault.encrypted_codes = {"v1"};
    start();
    call(player, "playQueue", {tracks(2, "p"), 0, ""});
    emit engine->_vault.locked();
    EXPECT_EQ(index(), 0) << "a plain song keeps playing";
    // Starting at index 1 makes v1, the encrypted code, the current track. v0 is not listed as
    // encrypted, yet it goes as well because the whole queue is emptied.
    call(player, "playQueue", {tracks(2, "v"), 1, ""});
    emit engine->_vault.locked();
    EXPECT_EQ(index(), -1);
    EXPECT_TRUE(player->property("queue").toList().isEmpty());
}
