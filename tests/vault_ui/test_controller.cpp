// The Vault controller against the fake service: unlock and lock, the folder
// checks and block reasons, opening, streaming, songs, save copy and links.
#include "controller_fixture.h"

#include "vault/folders.h"

#include <QFile>
#include <QProcess>

#include <fstream>

using namespace uitest;
namespace fs = std::filesystem;

// One controller goes through a rejected key, a key file, three unusable key files, a lock by hand
// and an expiry. The phases share the recorded signals, so the indexes read from t.unlocks depend
// on how many results the earlier phases left there.
TEST(Controller, UnlockWithKeyWrongKeyKeyFileAndLock)
{
    Ctl t;
    // These are the values with nothing known: version 0 before the key answer was read, and -1
    // minutes while no unlock is running. The same two calls give 1 and 60 further down.
    EXPECT_EQ(t.c->keyVersion(), 0);
    EXPECT_EQ(t.c->minutesLeft(), -1);

    // A 24-character key on a 16-character Vault: the hint says so.
    t.c->unlock(QString::fromStdString(kV2Key));
    EXPECT_TRUE(t.c->unlocking());
    t.c->unlock("second check while one runs");  // ignored
    // A second check that was queued instead of dropped would add its own failure to t.unlocks and
    // show up at index 1, where the key file's success is expected.
    ASSERT_TRUE(until([&] { return t.count(t.unlocks) == 1; }, 30));
    EXPECT_EQ(t.unlocks[0],
              (QStringList{"false", "wrong_key", "Wrong key", "That key doesn't open your Vault.", "new_key_on_v1"}));
    EXPECT_FALSE(t.c->unlocked());
    EXPECT_EQ(t.c->keyVersion(), 1) << "the check read the key answer";

    // A key file whose first non-blank line has spaces around the key.
    const fs::path file = t.root / "key.txt";
    // The key is on the third line, after an empty line and one of blanks, with another line
    // behind it. The reader has to skip, trim and stop there. The temporary stream is destroyed at
    // the end of the statement, so the file is written and closed before it is read.
    std::ofstream(file) << "\n   \n  " << kV1Key << "  \nother\n";
    t.c->unlock_key_file(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    ASSERT_TRUE(until([&] { return t.count(t.unlocks) == 2; }, 30));
    EXPECT_EQ(t.unlocks[1][0], "true");
    EXPECT_TRUE(t.c->unlocked());
    EXPECT_EQ(t.c->minutesLeft(), 60);

    // Bad key files never start a check.
    const fs::path blank = t.root / "blank.txt", big = t.root / "big.txt";
    std::ofstream(blank) << " \n\t\n";
    // One byte more than 4096, all on a single line. A file this large gets the same refusal as
    // one without a key and one that does not exist.
    std::ofstream(big) << std::string(4097, 'k');
    for (const fs::path& p : {blank, big, t.root / "missing.txt"}) {
        const auto before = t.count(t.unlocks);
        t.c->unlock_key_file(QUrl::fromLocalFile(QString::fromStdString(p.string())));
        EXPECT_FALSE(t.c->unlocking());
        // The count is compared without waiting, so the refusal has to be signalled before
        // unlock_key_file returns. No worker is involved, which is also why unlocking() is false
        // by then.
        ASSERT_EQ(t.count(t.unlocks), before + 1) << p;
        EXPECT_EQ(t.unlocks.back(),
                  (QStringList{"false", "bad_key_file", "Wrong key", "That file isn't a master key file.", ""}));
    }

    // The unlock's last signals come from its worker: let them land before counting anew.
    for (qsizetype n = -1;;) {
        qsizetype now;
        {
            // The mutex is held just to read the size and is released before the pause, so signals
            // can still be recorded while the loop waits.
            std::lock_guard g(t.m);
            now = t.events.size();
        }
        // Two equal sizes 0.1 s apart count as quiet. Since n starts at -1, which no size equals,
        // there is at least one pause: with 6 events the first pass stores 6, and the second
        // leaves the loop if it is still 6.
        if (now == n)
            break;
        n = now;
        until([] { return false; }, 0.1);
    }
    {
        std::lock_guard g(t.m);
        t.events.clear();
    }
    t.c->lock();
    EXPECT_FALSE(t.c->unlocked());
    // The list is compared straight after lock() returns, so both signals belong to the call
    // itself, and the state change comes before the lock is announced.
    EXPECT_EQ(t.events, (QStringList{"stateChanged", "locked"}));
    t.c->lock();  // already locked: nothing
    EXPECT_EQ(t.events.size(), 2);

    // The Vault's own expiry reaches the window the same way.
    ASSERT_TRUE(t.unlock_now());
    // The "locked" of the manual lock is still in the list. Without this clear the wait below
    // would find that old entry and end before the expiry had done anything.
    t.events.clear();
    t.c->vault_core().debug_expire_now();
    ASSERT_TRUE(until([&] {
        std::lock_guard g(t.m);
        return t.events.contains("locked");
    }));
    EXPECT_FALSE(t.c->unlocked());
    EXPECT_EQ(t.c->minutesLeft(), -1);
}

// Two ways back to a locked controller: cancelling a check that is under way, and signing out,
// which also has to drop what was learned about the account.
TEST(Controller, CancelledCheckStaysLockedAndSignOutForgets)
{
    Ctl t;
    t.c->cancel_unlock();  // no check: nothing
    EXPECT_TRUE(t.events.isEmpty());
    t.c->unlock(QString::fromStdString(kV1Key));
    // The key is the right one on purpose, so the cancel has to win over a check that would
    // otherwise succeed. The controller reports locked at once, while the result of the check
    // arrives later.
    t.c->cancel_unlock();
    EXPECT_FALSE(t.c->unlocked());
    ASSERT_TRUE(until([&] { return t.count(t.unlocks) == 1; }, 30));
    EXPECT_EQ(t.unlocks[0][1], "cancelled");
    // The controller and the core each hold a lock state, and the controller's was already false.
    // The core is looked at only after the result has arrived, because before that the worker
    // could still unlock it.
    EXPECT_FALSE(t.c->vault_core().is_unlocked()) << "the check that succeeded was locked again";

    ASSERT_TRUE(t.unlock_now());
    // Marks a folder by hand so that sign_out has something to forget. Without the mark the last
    // expectation would hold whether or not the map was emptied.
    Access::map(*t.c)->mark_vault("V");
    t.c->sign_out();
    EXPECT_FALSE(t.c->unlocked());
    EXPECT_EQ(t.c->keyVersion(), 0);
    EXPECT_FALSE(t.c->vaultEnabled());
    EXPECT_FALSE(t.c->is_vault_path("V"));
}

// The controller learns from the listings handed to note_listing which folders are Vaults. The
// block reasons are then asked for paths it knows, and at the end for a folder it has never seen.
TEST(Controller, ListingsFolderChecksAndBlockReasons)
{
    Ctl t;
    t.put("V/a.txt", vt::pattern(40, 2));
    QStringList states;
    QObject::connect(t.c.get(), &CorVaultController::folderVaultState,
                     [&](const QString& p, bool in) { states << p + (in ? "=vault" : "=plain"); });
    // The top folder is answered from memory; a folder reached directly is asked once.
    EXPECT_FALSE(t.c->note_listing("", 1, crv::rows_of_window(t.c->vault_core().list_folder("")["folders"])));
    EXPECT_TRUE(t.c->note_listing("V", 0, crv::rows_of_window(t.c->vault_core().list_folder("V")["files"])));
    // The top folder is noted with an empty path but announced as "/". Exactly two entries also
    // mean that neither listing was announced twice.
    EXPECT_EQ(states, (QStringList{"/=plain", "V=vault"}));
    // Paths are compared without regard to case: "v" finds V here, and "v/A.TXT" finds the listed
    // V/a.txt in the edit check below.
    EXPECT_TRUE(t.c->is_vault_path("v"));
    // The code was recorded with the noted listing of V. The edit check further down uses it
    // without a path, so an empty code would leave that case untested.
    const QString code = t.c->code_for_path("V/a.txt");
    ASSERT_FALSE(code.isEmpty());
    EXPECT_TRUE(t.c->is_encrypted_code(code));

    const QString save = "This file is encrypted. Use Save copy to get a decrypted copy.";
    const QString edit = "Encrypted files can't be edited here.";
    const QString folder = "Vault folders can't take plain uploads or downloads yet. Nothing was moved.";
    // The flag tells a folder from a file. A file in a Vault is pointed to Save copy, while the
    // folder V itself gets the refusal for plain transfers.
    EXPECT_EQ(t.c->download_block_reason("V/a.txt", false), save);
    EXPECT_EQ(t.c->download_block_reason("V/other.bin", false), save) << "a file of a Vault folder is never plain";
    EXPECT_EQ(t.c->download_block_reason("P/x.txt", false), "");
    EXPECT_EQ(t.c->download_block_reason("V", true), folder);
    // Either argument is enough for a refusal: the code alone, or the path alone. With both empty
    // there is nothing to judge and the reason stays empty.
    EXPECT_EQ(t.c->edit_block_reason("", code), edit);
    EXPECT_EQ(t.c->edit_block_reason("v/A.TXT", ""), edit);
    EXPECT_EQ(t.c->edit_block_reason("", ""), "");
    EXPECT_EQ(t.c->upload_block_reason("V/deeper"), folder);
    EXPECT_EQ(t.c->upload_block_reason("P"), "");

    // Not known: fail closed until the service was asked; no answer, no plain action.
    EXPECT_EQ(t.c->download_block_reason("Q/never.txt", false), save);
    int retried = 0;
    QStringList refused;
    // Stopping the service before the question makes sure that it gets no answer, so the refusal
    // is the callback that must run.
    t.service.stop();
    // True means the decision is pending and a callback follows later. False, as for P at the end,
    // tells the caller to go on by itself.
    ASSERT_TRUE(t.c->ask_first(
        "Q", [&] { ++retried; }, [&](const QString& why) { refused << why; }));
    ASSERT_TRUE(until([&] { return !refused.isEmpty(); }, 30));
    // Running the retry would carry out the plain action on a folder whose state nobody confirmed.
    EXPECT_EQ(retried, 0);
    EXPECT_EQ(refused[0], "Couldn't check whether this is in your Vault. Check your connection and try again.");
    EXPECT_FALSE(t.c->ask_first(
        "P", [] {}, [](const QString&) {}))
        << "known folders go on at once";
}

// Rows rclone listed while the service gave no answer take the Vault markers the service's
// listings recorded; a row whose state is not known is marked so, and offered no plain road.
TEST(Controller, RowsListedWithoutTheServiceKeepTheirShields)
{
    Ctl t;
    t.put("V/a.txt", vt::pattern(40, 2));
    // Both listings are needed: the top one covers V as a folder, and V's own supplies the code
    // and the wrapped key that are matched to the bare rows by path.
    t.c->note_listing("", 1, crv::rows_of_window(t.c->vault_core().list_folder("")["folders"]));
    t.c->note_listing("V", 1, crv::rows_of_window(t.c->vault_core().list_folder("V")["files"]));
    const QString code = t.c->code_for_path("V/a.txt");
    ASSERT_FALSE(code.isEmpty());

    // Builds rows that hold little more than a name, a path and a folder flag. Code, key and Vault
    // state are left out, so whatever the checks find there was filled in by shield_unlisted_rows.
    const auto rows_of = [](const char* text) {
        crv::ServiceRows rows;
        for (const Json& row : Json::parse(text))
            rows.push_back(crv::row_of_window(row));
        return rows;
    };
    crv::ServiceRows in_vault = rows_of(R"([{"Name":"a.txt","FullPath":"V/a.txt","IsDir":false},
                                             {"Name":"new.txt","FullPath":"V/new.txt","IsDir":false}])");
    // The rows are changed in place. a.txt has a recorded listing to draw on, while new.txt has
    // none and is marked unknown instead of passing as plain.
    t.c->shield_unlisted_rows("V", in_vault);
    EXPECT_EQ(in_vault[0].file_code, code.toStdString());
    EXPECT_FALSE(in_vault[0].wrapped_key.empty()) << "its wrapped key, as listed";
    EXPECT_TRUE(in_vault[1].vault_unknown) << "in a Vault, but never listed";

    crv::ServiceRows top = rows_of(R"([{"Name":"V","FullPath":"V","IsDir":true},{"Name":"r.txt","FullPath":"r.txt"}])");
    // The top folder is known to be plain, so a file without any record can stay unmarked there.
    // The same lack of a record inside V led to the unknown mark.
    t.c->shield_unlisted_rows("", top);
    EXPECT_EQ(top[0].in_vault, true);
    EXPECT_FALSE(top[1].vault_unknown) << "a plain folder's file stays plain";

    crv::ServiceRows unknown = rows_of(R"([{"Name":"x","FullPath":"Q/x"},{"Name":"D","FullPath":"Q/D","IsDir":true}])");
    // No listing of Q was noted, so neither a file nor a folder inside it may be taken for plain.
    t.c->shield_unlisted_rows("Q", unknown);
    EXPECT_TRUE(unknown[0].vault_unknown);
    EXPECT_TRUE(unknown[1].vault_unknown);
    // The marker has to survive the way back into the window's JSON form. The default of 0 makes a
    // dropped field fail the comparison.
    EXPECT_EQ(crv::window_row(unknown[0]).value("vault_unknown", 0), 1) << "the window reads the marker";
}

TEST(Controller, OpensTextPictureAndOtherFiles)
{
    Ctl t;
    // The first three bytes are the UTF-8 byte order mark. The preview is expected to show just
    // "hi", so decoding has to remove the mark.
    t.put("V/notes.txt", Bytes{0xEF, 0xBB, 0xBF, 'h', 'i'}, 3);
    const Bytes photo = t.put("V/photo.png", vt::pattern(5000, 4), 4);
    t.put("V/paper.pdf", vt::pattern(300, 5), 5);
    ASSERT_TRUE(t.unlock_now());

    // Text: decoded for the preview, its decrypted file gone.
    QString token = t.c->open_file(t.row_text(t.row("V", "notes.txt")));
    // open_file returns only the token of the task it started. The text itself arrives later
    // through a signal, which is why the next line waits.
    EXPECT_EQ(token.size(), 32);
    ASSERT_TRUE(until([&] { return t.count(t.texts) == 1; }));
    EXPECT_EQ(t.texts[0][1], "notes.txt");
    EXPECT_EQ(t.texts[0][2], "hi");
    EXPECT_EQ(t.texts[0][3], "false");

    // Picture: shown from a private temporary file until the page closes it.
    t.c->open_file(t.row_text(t.row("V", "photo.png")));
    ASSERT_TRUE(until([&] { return t.count(t.previews) == 1; }));
    // The fifth field is the path of the decrypted file. The same string is handed to
    // close_preview, which uses it to tell which file has to go.
    const fs::path temp = t.previews[0][4].toStdString();
    EXPECT_EQ(t.previews[0][1], "image");
    EXPECT_EQ(vt::read_file(temp), photo);
    t.c->close_preview(t.previews[0][4]);
    // The removal is waited for, since it need not be finished when close_preview returns.
    ASSERT_TRUE(until([&] { return !fs::exists(temp); }));

    // Anything else goes to the default app, with a notice.
    t.c->open_file(t.row_text(t.row("V", "paper.pdf")));
    ASSERT_TRUE(until([&] { return t.opened.size() == 1; }));
    // The file has to outlive the hand-over: the default app opens it by path in its own time, so
    // deleting it right after the call would leave the app with nothing to read.
    EXPECT_TRUE(fs::exists(t.opened[0].toStdString()));
    ASSERT_TRUE(until([&] { return t.count(t.notices) == 1; }));
    EXPECT_EQ(t.notices[0], (QStringList{"info", "", "Opened with your default app", ""}));

    // Text that is not JSON gives an empty token, which tells the caller that no task was started
    // and no outcome will follow.
    EXPECT_EQ(t.c->open_file("not json"), "");
}

// The same row is refused twice for different reasons: first because the Vault is locked, then
// because the row carries no file key.
TEST(Controller, LockedAndSharedFilesAreNotices)
{
    Ctl t;
    t.put("V/a.txt", vt::pattern(20, 6), 6);
    Json row = t.row("V", "a.txt");
    t.c->open_file(t.row_text(row));
    ASSERT_TRUE(until([&] { return t.count(t.notices) == 1; }));
    EXPECT_EQ(t.notices[0], (QStringList{"error", "Your Vault is locked", "Unlock it to see what is inside.", ""}));
    ASSERT_TRUE(t.unlock_now());
    // An empty key stands for a file that this account cannot decrypt. The Vault was unlocked just
    // before, so the locked notice can no longer be the answer.
    row["file_key"] = "";
    t.c->open_file(t.row_text(row));
    ASSERT_TRUE(until([&] { return t.count(t.notices) == 2; }));
    EXPECT_EQ(t.notices[1][1], "Shared by someone else");
}

// A failure that is not the Vault's own (the host's player check or its text preview breaks)
// still ends the open with a notice and a failed task, and no decrypted copy stays behind.
TEST(Controller, AnOpenThatBreaksOutsideTheVaultEndsOnANotice)
{
    Ctl t;
    t.put("V/clip.mp4", vt::pattern(3000, 7), 7);
    t.put("V/notes.txt", Bytes{'h', 'i'}, 8);
    ASSERT_TRUE(t.unlock_now());
    const fs::path temps = t.root / "tmp";
    // Each case swaps one host callback for one that throws and names the file whose open reaches
    // it: the player question for the video, the text hand-over for the note.
    const struct {
        const char* name;
        std::function<void()> breaks;
    } cases[] = {
        {"clip.mp4",
         [&] {
             t.host->fn.can_stream_natively = [](const QString&, const QString&) -> bool {
                 throw std::runtime_error("no player list");
             };
         }},
        {"notes.txt",
         [&] {
             // Throws an int, so a handler that catches only std::exception would let it through.
             // The video case covers the ordinary kind with a runtime_error.
             t.host->fn.text_preview_ready = [](const QString&, const QString&, const QString&, bool) { throw 7; };
         }},
    };
    for (const auto& c : cases) {
        c.breaks();
        const std::size_t before = t.count(t.notices);
        const QString token = t.c->open_file(t.row_text(t.row("V", c.name)));
        ASSERT_FALSE(token.isEmpty()) << c.name;
        ASSERT_TRUE(until([&] { return t.count(t.notices) == before + 1; })) << c.name;
        EXPECT_EQ(t.copy(t.notices).back(), (QStringList{"error", "", "Couldn't open the file", ""})) << c.name;
        // The end of the task is a signal of its own and gets its own wait. It is looked up by
        // token because the list still holds the result of the case before.
        ASSERT_TRUE(until([&] {
            const auto done = t.copy(t.tasks_done);
            return std::any_of(done.begin(), done.end(), [&](const QStringList& d) { return d[0] == token; });
        }));
        for (const auto& done : t.copy(t.tasks_done)) {
            if (done[0] == token) {
                EXPECT_EQ(done[1], "false") << c.name;
            }
        }
        // notice_tasks runs parallel to notices: the entry at the same position names the task the
        // notice is about.
        EXPECT_EQ(t.notice_tasks.back(), token) << c.name;
    }
    // Counts files at any depth below tmp whose name contains "notes", so the copy is found even
    // if it has a directory of its own or a longer name.
    std::size_t left = 0;
    for (const auto& e : fs::recursive_directory_iterator(temps))
        left += e.is_regular_file() && e.path().filename().string().find("notes") != std::string::npos;
    EXPECT_EQ(left, 0u) << "the decrypted copy of the broken preview stays behind";
}

// The window opens an encrypted row by its code. A code the listings showed without this
// account's key still ends on an outcome, and every notice names the task it is about, so the
// card that waits on one open takes no other task's words.
TEST(Controller, AnOpenByCodeEndsOnItsOwnOutcome)
{
    Ctl t;
    t.put("V/a.txt", vt::pattern(20, 6), 6);
    ASSERT_TRUE(t.unlock_now());
    // Starts from a genuine row and gives it another code, no key and the encrypted flag, which
    // makes it a listed file that this account cannot open.
    Json keyless = t.row("V", "a.txt");
    keyless["file_code"] = "k9";
    keyless["file_key"] = nullptr;
    keyless["encrypted"] = 1;
    // open_code has only a code to go by, so the rows must be noted first. "k9" becomes known
    // without a key, and "zz" is left out on purpose.
    t.c->note_listing("V", 1, crv::rows_of_window(Json::array({t.row("V", "a.txt"), keyless})));

    const QString shared = t.c->open_code("k9", "keyless.txt");
    ASSERT_FALSE(shared.isEmpty()) << "an open with no task would never end on the card";
    // A code from no listing still gets a task. It ends with the same notice as the keyless row,
    // so the card is told something in both cases.
    const QString never_listed = t.c->open_code("zz", "");
    ASSERT_FALSE(never_listed.isEmpty());
    ASSERT_TRUE(until([&] { return t.count(t.tasks_done) == 2; }));
    ASSERT_EQ(t.count(t.notices), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(t.notices[i], (QStringList{"error", "Shared by someone else",
                                             "This file is encrypted and was shared by someone else, it can't be "
                                             "opened here.",
                                             ""}));
        // The two opens may finish in either order, so each notice is accepted for either token.
        // The inequality after the loop then rules out that both belong to the same open.
        EXPECT_TRUE(t.notice_tasks[i] == shared || t.notice_tasks[i] == never_listed);
    }
    EXPECT_NE(t.notice_tasks[0], t.notice_tasks[1]);
    for (const auto& done : t.tasks_done)
        EXPECT_EQ(done[1], "false");
    // An empty code names no file at all. This is the one case here where no task starts, and the
    // empty token says so.
    EXPECT_EQ(t.c->open_code("", ""), "");

    // A save's notice is the save's, not the open's that runs beside it.
    const std::string folder = (t.root / "out").string();
    t.c->save_copies(t.row_text(Json::array({t.row("V", "a.txt")})),
                     QUrl::fromLocalFile(QString::fromStdString(folder)));
    const QString opened = t.c->open_code(QString::fromStdString(t.row("V", "a.txt")["file_code"].get<std::string>()));
    // Four tasks have ended by then: the two refused opens, the save and this open. The notices
    // rise only from two to three, because a text open reports through t.texts.
    ASSERT_TRUE(until([&] { return t.count(t.tasks_done) == 4 && t.count(t.notices) == 3 && t.count(t.texts) == 1; }));
    EXPECT_EQ(t.notices[2][2], "Saved a decrypted copy to %1");
    EXPECT_FALSE(t.notice_tasks[2].isEmpty());
    EXPECT_NE(t.notice_tasks[2], opened);
}

TEST(Controller, VideoStreamsThroughTheLoopbackWithRanges)
{
    Ctl t;
    const Bytes movie = t.put("V/clip.mp4", vt::pattern(300000, 7), 7);
    ASSERT_TRUE(t.unlock_now());
    t.c->open_file(t.row_text(t.row("V", "clip.mp4")));
    ASSERT_TRUE(until([&] { return t.players.size() == 1; }));
    // The kind of media and the address are recorded as one string. "video" and the space after it
    // are six characters, which mid(6) cuts off to leave the URL.
    ASSERT_TRUE(t.players[0].startsWith("video http://127.0.0.1:"));
    const std::string url = t.players[0].mid(6).toStdString();
    // Both ends of an HTTP range are included: 1000-1999 asks for 1000 bytes, which is +1000 up to
    // but not including +2000 as iterators. Status 206 is Partial Content.
    const auto [status, body] = http_get(url, "1000-1999");
    EXPECT_EQ(status, 206);
    EXPECT_EQ(body, text(Bytes(movie.begin() + 1000, movie.begin() + 2000)));
    // A range without an end runs to the last byte. The file has 300000 bytes, so starting at
    // 299990 leaves the final 10.
    const auto [tail_status, tail] = http_get(url, "299990-");
    EXPECT_EQ(tail, text(Bytes(movie.end() - 10, movie.end())));

    // The window goes: its stream closes and stops answering.
    t.windows.clear();
    // Polled because the stream need not close at the moment the window goes. Anything but 206
    // counts as closed, whether it is an error status or no answer at all.
    ASSERT_TRUE(until([&] { return http_get(url, "0-9").first != 206; }));
}

TEST(Controller, EncryptedSongsStreamAndTheLastStreamIsReplaced)
{
    Ctl t;
    // The extension is in capitals on purpose: the file must still be recognised as a format that
    // can be streamed.
    const Bytes song = t.put("V/song.MP3", vt::pattern(50000, 8), 8);
    t.put("V/tune.ogg", vt::pattern(500, 9), 9);
    const Json rows = t.c->vault_core().list_folder("V")["files"];
    crv::ServiceRows listed;
    for (const Json& row : rows)
        listed.push_back(crv::row_of_window(row));
    Access::map(*t.c)->note_files(listed);
    const QString mp3 = QString::fromStdString(t.row("V", "song.MP3")["file_code"].get<std::string>());
    const QString ogg = QString::fromStdString(t.row("V", "tune.ogg")["file_code"].get<std::string>());
    // False leaves the song to the caller. That is the answer without a code and for a code that
    // the noted files do not contain.
    EXPECT_FALSE(t.c->open_audio_url("P/plain.mp3", "", "plain.mp3"));
    EXPECT_FALSE(t.c->open_audio_url("P/plain.mp3", "unknown", "plain.mp3"));

    // True means only that the song was taken over. With the Vault still locked, the outcome is a
    // signal with an empty address and the reason in its last field.
    ASSERT_TRUE(t.c->open_audio_url("V/song.MP3", mp3, "song.MP3"));
    ASSERT_TRUE(until([&] { return t.count(t.songs) == 1; }));
    EXPECT_EQ(t.songs[0], (QStringList{"V/song.MP3", "", "song.MP3", "Your Vault is locked"}));

    ASSERT_TRUE(t.unlock_now());
    t.c->open_audio_url("V/tune.ogg", ogg, "tune.ogg");
    ASSERT_TRUE(until([&] { return t.count(t.songs) == 2; }));
    // The Vault is open by now, so the format alone is the reason for this refusal.
    EXPECT_EQ(t.songs[1][3], "This format needs the download player");

    t.c->open_audio_url("V/song.MP3", mp3, "song.MP3");
    ASSERT_TRUE(until([&] { return t.count(t.songs) == 3; }));
    const std::string url = t.songs[2][1].toStdString();
    EXPECT_EQ(http_get(url, "0-99").second, text(Bytes(song.begin(), song.begin() + 100)));

    // The next song replaces it; the first keeps serving for 3 seconds, then closes.
    t.c->open_audio_url("V/song.MP3", mp3, "song.MP3");
    ASSERT_TRUE(until([&] { return t.count(t.songs) == 4; }));
    const std::string next = t.songs[3][1].toStdString();
    EXPECT_EQ(http_get(url, "0-9").first, 206);
    // The request just before falls within the 3 seconds of grace and is still served. The limit
    // of 8 leaves room for those seconds and for the closing itself.
    ASSERT_TRUE(until([&] { return http_get(url, "0-9").first != 206; }, 8));
    // Closing the old stream must not take the new one with it, although both serve the same file.
    EXPECT_EQ(http_get(next, "0-9").first, 206);

    // The player stops: the song's stream closes.
    t.c->audio_stopped();
    ASSERT_TRUE(until([&] { return http_get(next, "0-9").first != 206; }));
    t.c->audio_stopped();  // harmless twice
}

TEST(Controller, MediaTheAppCannotStreamPlaysInTheHelperAndIsWipedAfter)
{
    Ctl t;
    const Bytes movie = t.put("V/film.mkv", vt::pattern(4000, 13), 13);
    ASSERT_TRUE(t.unlock_now());
    QStringList helper;
    // A process that ends by itself after half a second plays the helper. Its pid goes back to the
    // controller, for which the end of that process means that the player was closed.
    t.host->fn.launch_media_helper = [&](const QString& path, const QString& title, const QString& kind) {
        helper << path << title << kind;
        qint64 pid = 0;
        QProcess::startDetached("sleep", {"0.5"}, QString(), &pid);
        return pid;
    };
    t.c->open_file(t.row_text(t.row("V", "film.mkv")));
    // Each launch adds three strings, so a size of 3 stands for exactly one launch.
    ASSERT_TRUE(until([&] { return helper.size() == 3; }));
    EXPECT_EQ(helper[1], "film.mkv");
    EXPECT_EQ(helper[2], "video");
    const fs::path temp = helper[0].toStdString();
    // The copy is read as soon as the launch is seen, because it may be wiped once the half second
    // is over.
    EXPECT_EQ(vt::read_file(temp), movie);
    // The person closes the helper's player: the decrypted file goes.
    ASSERT_TRUE(until([&] { return !fs::exists(temp); }));
    EXPECT_TRUE(t.players.isEmpty()) << "never streamed to the app's own player";
}

TEST(Controller, SaveCopiesPickFreeNamesAndOpenTheFolder)
{
    Ctl t;
    const Bytes one = t.put("V/a.txt", vt::pattern(100, 10), 10);
    const Bytes two = t.put("V/b/a.txt", vt::pattern(200, 11), 11);
    ASSERT_TRUE(t.unlock_now());
    const fs::path dest = t.root / "out" / "new";
    // The last two entries are not rows. They have to be passed over without failing the batch,
    // which is still expected to end with "ok".
    Json rows = Json::array({t.row("V", "a.txt"), t.row("V/b", "a.txt"), 7, "x"});
    QStringList done;
    QObject::connect(t.c.get(), &CorVaultController::taskDone,
                     [&](const QString&, bool ok) { done << (ok ? "ok" : "failed"); });
    // Neither this call nor the next one starts a task: one has no rows, the other no local folder
    // as its target. The wait for a single result therefore counts only the third call.
    t.c->save_copies("[]", QUrl::fromLocalFile(QString::fromStdString(dest.string())));
    t.c->save_copies(t.row_text(rows), QUrl("https://example.com/x"));
    t.c->save_copies(t.row_text(rows), QUrl::fromLocalFile(QString::fromStdString(dest.string())));
    ASSERT_TRUE(until([&] { return done.size() == 1; }));
    EXPECT_EQ(done[0], "ok");
    EXPECT_EQ(vt::read_file(dest / "a.txt"), one);
    // Both files are called a.txt. The first in the batch keeps its name and the second gets "
    // (2)". Comparing the contents shows that neither was written over the other.
    EXPECT_EQ(vt::read_file(dest / "a (2).txt"), two);
    ASSERT_TRUE(until([&] { return t.opened.size() == 1; }));
    EXPECT_EQ(t.opened[0].toStdString(), dest.string());
    EXPECT_EQ(t.notices.back(),
              (QStringList{"info", "", "Saved a decrypted copy to %1", QString::fromStdString(dest.string())}));

    // Two batches into one folder at once never pick the same name.
    const Json single = Json::array({t.row("V", "a.txt")});
    // The three saves start without waiting for one another. The folder already holds a.txt and a
    // (2).txt, so 3, 4 and 5 are the free numbers, and a name merely looked up but not yet claimed
    // could go to two of them.
    for (int i = 0; i < 3; ++i)
        t.c->save_copies(t.row_text(single), QUrl::fromLocalFile(QString::fromStdString(dest.string())));
    ASSERT_TRUE(until([&] { return done.size() == 4; }));
    for (const char* n : {"a (3).txt", "a (4).txt", "a (5).txt"})
        EXPECT_EQ(vt::read_file(dest / n), one) << n;
}

TEST(Controller, ShareLinkCarriesAKeyThatDecrypts)
{
    Ctl t;
    t.put("V/doc.txt", vt::pattern(333, 12), 12);
    Json row = t.row("V", "doc.txt");
    // The link is set by hand because the copied text has to start with it; the key is added
    // behind a "#".
    row["link"] = "https://corvane.example/f/abc";
    row["public"] = 1;
    row["only_me"] = 0;
    t.c->copy_share_link(t.row_text(row));
    ASSERT_TRUE(until([&] { return t.count(t.notices) == 1; }));
    EXPECT_EQ(t.notices[0][1], "Your Vault is locked");
    // While the Vault is locked the file's key cannot be had. The clipboard must stay empty then,
    // rather than receive a link that opens nothing.
    EXPECT_TRUE(t.clipboard.isEmpty());

    ASSERT_TRUE(t.unlock_now());
    t.c->copy_share_link(t.row_text(row));
    // The notice and the clipboard are reported separately, so the wait asks for both and relies
    // on no order between them.
    ASSERT_TRUE(until([&] { return t.count(t.notices) == 2 && !t.clipboard.isEmpty(); }));
    EXPECT_EQ(t.notices[1], (QStringList{"info", "", "Link copied", ""}));
    const QString link = t.clipboard[0];
    ASSERT_TRUE(link.startsWith("https://corvane.example/f/abc#")) << link.toStdString();
    // The key sits in the URL fragment, which browsers do not send along with a request. Its 32
    // hex digits stand for 16 bytes.
    const std::string key_hex = link.mid(link.indexOf('#') + 1).toStdString();
    ASSERT_EQ(key_hex.size(), 32u);
    // The link carries the file's own key, the one its stored bytes were encrypted with.
    const QString want = QString::fromStdString(vt::hex(vt::pattern(16, 112))).toUpper();
    // The file was put with the number 12, and its key is expected to be the pattern for 112, so
    // the two have to be changed together. The link writes the key in capitals.
    EXPECT_EQ(QString::fromStdString(key_hex), want);
}
