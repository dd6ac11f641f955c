// Uploads into Vault folders, decrypted downloads out of them, new Vaults and
// the folder check, through a real controller over the fake service.
#include "controller_fixture.h"

#include "vault/folders.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace uitest;
namespace fs = std::filesystem;

namespace {

QStringList local(const std::vector<fs::path>& paths)
{
    QStringList out;
    for (const auto& p : paths)
        out << QString::fromStdString(p.string());
    return out;
}

// Every file under dir: relative path -> bytes.
std::map<std::string, Bytes> tree(const fs::path& dir)
{
    std::map<std::string, Bytes> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[e.path().lexically_relative(dir).generic_string()] = vt::read_file(e.path());
    return out;
}

// The transfer records of one title, by kind.
std::vector<QStringList> of(const std::vector<QStringList>& records, const QString& kind, const QString& title)
{
    std::vector<QStringList> out;
    for (const auto& r : records)
        if (r[0] == kind && r[1] == title)
            out.push_back(r);
    return out;
}

QJsonObject summary_of(const QStringList& answer)
{
    return QJsonDocument::fromJson(answer[1].toUtf8()).object();
}

}  // namespace

// A dropped folder, a file already there under another case, and a path that
// is gone: the tree is made once per folder and encrypted here, links and empty
// sub-folders stay behind, and a decrypted download brings back equal bytes.
TEST(VaultUploads, DeviceUploadThenDecryptedDownloadReadsBackEqual)
{
    Ctl t(device_keys());
    t.put("V/note.txt", vt::pattern(5, 9));
    const fs::path src = t.root / "src";
    fs::create_directories(src / "Photos" / "Sub");
    fs::create_directories(src / "Photos" / "Empty");
    vt::write_file(src / "Photos" / "a.jpg", vt::pattern(70000, 1));
    vt::write_file(src / "Photos" / "Sub" / "b.jpg", vt::pattern(33, 2));
    fs::create_symlink(src / "Photos" / "a.jpg", src / "Photos" / "link.jpg");
    fs::create_directory_symlink(src / "Photos" / "Sub", src / "Photos" / "LinkDir");
    vt::write_file(src / "NOTE.TXT", vt::pattern(7, 3));

    ASSERT_TRUE(t.c->route_upload(local({src / "Photos", src / "gone", src / "NOTE.TXT"}), "/V/"));
    ASSERT_TRUE(until([&] { return !t.answered("uploadsFinished").empty(); }, 60));
    EXPECT_EQ(t.answered("uploadsFinished")[0][1], "V");
    EXPECT_EQ(t.uploads_done, 3) << "one done signal per path, the missing one too";
    EXPECT_TRUE(t.rclone.empty());

    const auto rec = t.copy(t.transfers);
    EXPECT_EQ(of(rec, "finished", "Upload Photos"),
              (std::vector<QStringList>{{"finished", "Upload Photos", "true", "Encrypted on this computer"}}));
    EXPECT_EQ(of(rec, "finished", "Upload NOTE.TXT"),
              (std::vector<QStringList>{{"finished", "Upload NOTE.TXT", "true", "Already in Corvane"}}));
    EXPECT_TRUE(of(rec, "started", "Upload gone").empty());
    ASSERT_FALSE(of(rec, "uploading", "Upload Photos").empty());
    for (const auto& p : of(rec, "progress", "Upload Photos"))
        EXPECT_EQ(p[4], "2") << "a folder item counts its files";
    for (const auto& p : of(rec, "progress", "Upload NOTE.TXT"))
        EXPECT_EQ(p[4], "0") << "a file item shows no counts";
    EXPECT_EQ(t.copy(t.tray)[0], (QStringList{"Upload Photos", "/V/"}));

    const auto folders = t.store.folders();
    EXPECT_NE(std::find(folders.begin(), folders.end(), "V/Photos/Sub"), folders.end());
    EXPECT_EQ(std::find(folders.begin(), folders.end(), "V/Photos/Empty"), folders.end());
    EXPECT_EQ(std::find(folders.begin(), folders.end(), "V/Photos/LinkDir"), folders.end());
    const auto files = t.store.files();
    EXPECT_EQ(files, (std::vector<std::string>{"V/Photos/Sub/b.jpg", "V/Photos/a.jpg", "V/note.txt"}));
    EXPECT_FALSE(t.store.file_key("V/Photos/a.jpg").empty());
    EXPECT_NE(*t.store.bytes("V/Photos/a.jpg"), text(vt::pattern(70000, 1))) << "only encrypted bytes leave";

    // Back down as decrypted copies, with the summary of a batch that saved everything.
    ASSERT_TRUE(t.unlock_now());
    const fs::path dest = t.root / "dest";
    Json row{{"Name", "Photos"}, {"FullPath", "V/Photos"}, {"IsDir", true}, {"fld_vault", 0}};
    t.c->download_items(QString::fromStdString(Json::array({row}).dump()),
                        QUrl::fromLocalFile(QString::fromStdString(dest.string())));
    ASSERT_TRUE(until([&] { return !t.answered("downloadFinished").empty(); }, 60));
    const QJsonObject s = summary_of(t.answered("downloadFinished")[0]);
    EXPECT_EQ(s.keys().size(), 13);
    EXPECT_EQ(s["title"].toString(), "Download Photos");
    EXPECT_EQ(s["folder"].toString(), QString::fromStdString(dest.string()));
    EXPECT_EQ(s["total"].toInt(), 2);
    EXPECT_EQ(s["saved"].toInt(), 2);
    EXPECT_EQ(s["notSaved"].toInt(), 0);
    EXPECT_EQ(s["folders"].toInt(), 2);  // Photos and Photos/Sub
    EXPECT_FALSE(s.contains("planError"));
    EXPECT_EQ(of(t.copy(t.transfers), "finished", "Download Photos"),
              (std::vector<QStringList>{{"finished", "Download Photos", "true", "Saved as a decrypted copy"}}));
    EXPECT_EQ(t.copy(t.tray).back(), (QStringList{"Download Photos", "V"}));
    EXPECT_EQ(tree(dest), (std::map<std::string, Bytes>{{"Photos/a.jpg", vt::pattern(70000, 1)},
                                                        {"Photos/Sub/b.jpg", vt::pattern(33, 2)}}));
    std::lock_guard g(t.m);
    EXPECT_EQ(t.notices.back(), (QStringList{"info", "", "Decrypted copies are being saved to %1",
                                             QString::fromStdString(dest.string())}));
}

// Where the upload goes: a folder known plain stays with the engine, an
// unknown one is asked about first, and when the server encrypts, the rclone
// rows end with the server's wording once.
TEST(VaultUploads, RoutingPlainUnknownAndServerEncrypted)
{
    Ctl t(device_keys(false));
    const fs::path f = t.root / "x.txt";
    vt::write_file(f, vt::pattern(3, 1));
    t.c->in_vault("P");
    EXPECT_FALSE(t.c->route_upload(local({f}), "P"));

    EXPECT_FALSE(t.c->route_upload(local({f}), "/")) << "the top of the account is never a Vault";
    EXPECT_TRUE(t.answered("uploadsFinished").empty());

    t.store.add_folder("Q");
    ASSERT_TRUE(t.c->route_upload(local({f}), "Q/"));
    ASSERT_TRUE(until([&] { return t.answered("uploadsFinished").size() == 1; }, 30));
    EXPECT_EQ(t.answered("uploadsFinished")[0][1], "Q");
    EXPECT_EQ(t.copy(t.rclone), (std::vector<QStringList>{{local({f}).join('|'), "Q/"}}));
    EXPECT_EQ(t.uploads_done, 0) << "the rclone upload sends its own done signals";

    ASSERT_TRUE(t.c->route_upload(local({f, t.root / "d/"}), "V"));
    ASSERT_TRUE(until([&] { return t.answered("uploadsFinished").size() == 2; }, 30));
    EXPECT_EQ(t.copy(t.rclone).back(), (QStringList{local({f, t.root / "d/"}).join('|'), "V"}));
    EXPECT_EQ(t.c->transfer_message("Upload x.txt", true, "Done"), "Encrypted by the server, not on this computer");
    EXPECT_EQ(t.c->transfer_message("Upload x.txt", true, "Done"), "Done") << "a label is used once";
    EXPECT_EQ(t.c->transfer_message("Upload d", false, "rclone failed"), "rclone failed");
    EXPECT_EQ(t.c->transfer_message("Upload d", true, "Done"), "Done") << "a failed end drops the label too";
    EXPECT_EQ(t.store.uploads(), 0);
}

// Batches that are given up upload nothing, say why, and still count down
// the page's list: a Vault that is not set up, and a service that is gone.
TEST(VaultUploads, GivenUpBatchesSayWhyAndSendTheirDoneSignals)
{
    Json off = device_keys();
    off["enabled"] = false;
    Ctl t(off);
    const fs::path f = t.root / "x.txt";
    vt::write_file(f, vt::pattern(3, 1));
    ASSERT_TRUE(t.c->route_upload(local({f, f}), "V"));
    ASSERT_TRUE(until([&] { return t.answered("uploadsFinished").size() == 1; }, 30));
    EXPECT_EQ(t.uploads_done, 2);
    ASSERT_EQ(t.count(t.notices), 1u);
    EXPECT_EQ(t.copy(t.notices)[0][0], "error");
    EXPECT_EQ(t.copy(t.notices)[0][2].toStdString(), cor_vault::problem_text("not_set_up").second);

    t.service.stop();
    ASSERT_TRUE(t.c->route_upload(local({f}), "Never"));
    ASSERT_TRUE(until([&] { return t.answered("uploadsFinished").size() == 2; }, 60));
    EXPECT_EQ(t.uploads_done, 3);
    EXPECT_EQ(t.copy(t.notices).back()[2].toStdString(), cor_vault::problem_text("offline").second);
    EXPECT_EQ(t.count(t.transfers), 0u);
    EXPECT_EQ(t.store.uploads(), 0);
}

// An upload cut by a lost connection is not tried again by itself: its row says what happened
// and how to go on, and starting it again sends only what is not there yet.
TEST(VaultUploads, AnUploadCutByTheConnectionSaysHowToStartAgain)
{
    Ctl t(device_keys());
    const fs::path src = t.root / "Trip";
    fs::create_directories(src);
    vt::write_file(src / "a.jpg", vt::pattern(300, 1));
    vt::write_file(src / "b.jpg", vt::pattern(400, 2));
    crvtest::HttpResponse cut;
    cut.drop = true;
    t.service.answer_always("/vupload", cut);
    ASSERT_TRUE(t.c->route_upload(local({src}), "V"));
    ASSERT_TRUE(until([&] { return t.answered("uploadsFinished").size() == 1; }, 60));
    const auto ended = of(t.copy(t.transfers), "finished", "Upload Trip");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0][2], "false");
    EXPECT_EQ(ended[0][3], "The connection dropped and the upload stopped. Upload it again once you're back online; "
                           "files already in Corvane are skipped.");

    t.service.clear_scripts();
    const int sent = t.store.uploads();
    ASSERT_TRUE(t.c->route_upload(local({src}), "V"));
    ASSERT_TRUE(until([&] { return t.answered("uploadsFinished").size() == 2; }, 60));
    EXPECT_EQ(of(t.copy(t.transfers), "finished", "Upload Trip").back()[3], "Encrypted on this computer");
    const auto files = t.store.files();
    EXPECT_EQ(files, (std::vector<std::string>{"V/Trip/a.jpg", "V/Trip/b.jpg"}));
    EXPECT_LE(t.store.uploads() - sent, 2);
}

// Cancel all stops the batch that is running, and a new upload started after
// it does not bring the cancelled one back to life.
TEST(VaultUploads, CancelAllStaysCancelledWhenANewUploadStarts)
{
    Ctl t(device_keys());
    t.c->in_vault("V");
    const fs::path a = t.root / "a.txt", b = t.root / "b.txt";
    vt::write_file(a, vt::pattern(10, 1));
    vt::write_file(b, vt::pattern(10, 2));
    // The first batch waits on its key answer while Cancel all comes and a second batch starts.
    t.service.answer_next("vault/keys",
                          crvtest::FakeService::slow(800, crvtest::FakeService::api(200, "OK", device_keys())));
    ASSERT_TRUE(t.c->route_upload(local({a}), "V"));
    ASSERT_TRUE(until([&] { return t.service.count("vault/keys") >= 1; }, 10));
    t.c->cancel_uploads();
    ASSERT_TRUE(t.c->route_upload(local({b}), "V"));
    ASSERT_TRUE(until([&] { return t.answered("uploadsFinished").size() == 2; }, 60));
    EXPECT_EQ(t.store.files(), std::vector<std::string>{"V/b.txt"});
    EXPECT_TRUE(of(t.copy(t.transfers), "started", "Upload a.txt").empty());
    EXPECT_EQ(of(t.copy(t.transfers), "finished", "Upload b.txt")[0][3], "Encrypted on this computer");
    EXPECT_EQ(t.uploads_done, 2);
}

// Refusals of a download, a batch cancelled while it waited for its turn,
// and the folder download of the engine deciding between both ways.
TEST(VaultDownloads, RefusalsCancelWhileWaitingAndTheFolderRoute)
{
    Ctl t;
    t.put("V/a.txt", vt::pattern(9, 1));
    const QUrl dest = QUrl::fromLocalFile(QString::fromStdString((t.root / "dest").string()));
    const QString row =
        QString::fromStdString(Json::array({Json{{"Name", "V"}, {"FullPath", "V"}, {"IsDir", true}}}).dump());
    for (const QString& bad : {QString("not json"), QString("{}"), QString("[1, \"x\"]")})
        t.c->download_items(bad, dest);
    t.c->download_items(row, QUrl("https://example.com/d"));
    EXPECT_EQ(t.count(t.notices), 0u);
    t.c->download_items(row, dest);
    EXPECT_EQ(t.copy(t.notices).back(), (QStringList{"error", "", "Your Vault is locked", ""}));
    t.c->in_vault("V");
    int plain = 0;
    EXPECT_TRUE(t.c->download_route("V", "", t.root.path().c_str(), [&] { ++plain; }));
    EXPECT_EQ(t.count(t.notices), 2u) << "a Vault folder is never handed to the plain download";
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(t.count(t.transfers), 0u);

    ASSERT_TRUE(t.unlock_now());
    {
        std::unique_lock gate(Access::download_gate(*t.c));
        t.c->download_items(row, dest);
        t.c->cancel_uploads();
    }
    ASSERT_TRUE(until([&] { return t.answered("downloadFinished").size() == 1; }, 30));
    const QJsonObject s = summary_of(t.answered("downloadFinished")[0]);
    EXPECT_EQ(s["planError"].toString(), "Cancelled");
    EXPECT_TRUE(s["cancelled"].toBool());
    EXPECT_FALSE(s.contains("total"));
    EXPECT_EQ(of(t.copy(t.transfers), "progress", "Download V")[0][5], "Checking files");
    EXPECT_EQ(of(t.copy(t.transfers), "finished", "Download V"),
              (std::vector<QStringList>{{"finished", "Download V", "false", "Cancelled"}}));
    EXPECT_EQ(t.copy(t.tray).back(), (QStringList{"Download V", "/"}));

    // Unknown folders are asked about: a plain one goes to the plain way, a Vault one comes down decrypted.
    t.store.add_folder("Plain");
    t.store.add_folder("V2", true);
    t.put("V2/b.txt", vt::pattern(4, 2));
    EXPECT_TRUE(t.c->download_route("Plain", "", (t.root / "d1").c_str(), [&] { ++plain; }));
    EXPECT_TRUE(t.c->download_route("V2", "", (t.root / "d2").c_str(), [&] { ++plain; }));
    ASSERT_TRUE(until([&] { return plain == 1 && t.answered("downloadFinished").size() == 2; }, 30));
    EXPECT_EQ(vt::read_file(t.root / "d2" / "V2" / "b.txt"), vt::pattern(4, 2));
    EXPECT_FALSE(t.c->download_route("Plain", "", (t.root / "d1").c_str(), [&] { ++plain; }));
}

// New Vaults with the service's answers and refusals, Encrypt folder, and the
// folder check that the sync popup asks.
TEST(VaultCreate, NewVaultsEncryptFolderAndTheFolderCheck)
{
    Ctl t(device_keys());
    t.c->in_vault("V");
    auto notices_after = [&](std::size_t n) {
        EXPECT_TRUE(until([&] { return t.count(t.notices) >= n; }, 30));
        return t.copy(t.notices).back();
    };
    t.c->create_vault("New");
    EXPECT_EQ(notices_after(1), (QStringList{"info", "", "Vault '%1' created", "New"}));
    EXPECT_TRUE(t.c->vault_core().folders().path_in_vault("New"));
    EXPECT_TRUE(t.c->is_vault_path("New"));

    t.c->create_vault("A/B/C");
    EXPECT_EQ(notices_after(2)[3], "C");
    EXPECT_FALSE(t.c->vault_core().folders().path_in_vault("A/B"));
    EXPECT_TRUE(t.c->vault_core().folders().path_in_vault("A/B/C"));

    // Inside a Vault the new folder is no Vault itself, but still counts as in one.
    t.c->create_vault("V/Inner");
    EXPECT_EQ(notices_after(3)[3], "Inner");
    EXPECT_TRUE(t.c->is_vault_path("V/Inner"));

    t.c->create_vault("P");
    EXPECT_EQ(notices_after(4), (QStringList{"error", "",
                                             "A folder with that name already exists. Choose another "
                                             "name, or use \"Encrypt folder\" on it.",
                                             ""}));
    t.c->create_vault("  /  ");
    EXPECT_EQ(notices_after(5)[2], "Give the Vault a name.");
    EXPECT_EQ(t.answered("folderVaultChanged").size(), 3u);

    t.c->encrypt_folder("P", "/P/");
    EXPECT_EQ(notices_after(6), (QStringList{"info", "", "'%1' is now a Vault folder", "P"}));
    EXPECT_TRUE(t.c->vault_core().folders().path_in_vault("P"));
    EXPECT_EQ(t.answered("folderVaultChanged").back()[1], "P");
    t.c->encrypt_folder("0", "Nowhere");
    EXPECT_EQ(notices_after(7)[2], "Failed to encrypt the folder: Folder not found");

    // The folder check: plain, in a Vault with the key answer read for it, and offline.
    t.store.add_folder("Plain");
    t.store.add_folder("V/deep/er");
    t.c->check_folder("/Plain//");
    t.c->check_folder("V/deep/er/");
    ASSERT_TRUE(until([&] { return t.answered("pathChecked").size() == 2; }, 30));
    const auto answers = t.answered("pathChecked");
    const std::set<QStringList> checks(answers.begin(), answers.end());
    EXPECT_EQ(checks, (std::set<QStringList>{{"pathChecked", "Plain", "false", "true", "true"},
                                             {"pathChecked", "V/deep/er", "true", "true", "true"}}));
    t.service.stop();
    t.c->check_folder("Never/seen");
    ASSERT_TRUE(until([&] { return t.answered("pathChecked").size() == 3; }, 60));
    EXPECT_EQ(t.answered("pathChecked").back(), (QStringList{"pathChecked", "Never/seen", "false", "false", "false"}));
}

// Quitting while a Vault upload waits on the file server, or on the service to list it for the
// read-back: the upload's worker ends at once instead of waiting out the answer, and an upload
// stopped before its completing call leaves nothing on the service.
TEST(VaultUploads, QuitEndsAWaitingUploadAtOnce)
{
    for (const bool at_check : {false, true}) {
        Ctl t(device_keys());
        t.c->in_vault("V");
        const fs::path a = t.root / "a.txt";
        vt::write_file(a, vt::pattern(40000, 4));
        if (at_check) {
            // The service never lists the new file, so the read-back waits for it.
            t.service.on("folder/list", [](crvtest::FakeService&, const crvtest::RecordedRequest&) {
                return crvtest::FakeService::api(200, "OK", Json{{"folders", Json::array()}, {"files", Json::array()}});
            });
        } else {
            // The file server takes the part and does not answer.
            t.service.answer_next("/vupload", crvtest::FakeService::slow(600000, crvtest::HttpResponse::text("", 200)));
        }
        ASSERT_TRUE(t.c->route_upload(local({a}), "V"));
        if (at_check) {
            ASSERT_TRUE(until(
                [&] {
                    std::lock_guard g(t.m);
                    for (const auto& r : t.transfers)
                        if (r[0] == "progress" && r.last() == "Checking the upload…")
                            return true;
                    return false;
                },
                60));
        }
        // At the check: the codes before, then the first look for the new file.
        const std::string op = at_check ? "folder/list" : "/vupload";
        const std::size_t calls = at_check ? 2 : 1;
        ASSERT_TRUE(until([&] { return t.service.count(op) >= calls; }, 60)) << at_check;
        t.c->shutdown();
        // The answer it waited for would take minutes; the worker is gone long before.
        EXPECT_TRUE(until([&] { return t.uploads_done == 1; }, 15)) << at_check;
        EXPECT_EQ(t.store.uploads(), at_check ? 1 : 0) << "a stopped upload is not completed";
    }
}
