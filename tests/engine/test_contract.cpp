/*
 * Pins the surface of FTPEngine that is reached by name at run time, where a mismatch would not
 * stop the build. Tables of signatures are compared with Qt's static meta-object, and for public
 * slots the comparison runs both ways, so a missing slot fails as well as an unlisted one. These
 * reflection checks need no engine. The tests on EngineTest build one to look at its constant
 * properties, its state right after construction and a setting it reads while being built.
 */
#include "engine_fixture.h"
#include "support/vault_access.h"

#include <QMetaMethod>
#include <QMetaProperty>

#include <set>
#include <span>

using namespace enginetest;

namespace {

// The order counts, because the list is compared as a sequence with the meta-object, which holds
// signals in the order of their declaration. A new signal goes at the matching place here.
// Signatures are in Qt's normalized form: no spaces or parameter names, and a const QString&
// parameter appears as QString.
const char* const kSignals[] = {
    "qmlDataReady(QString,QString)",
    "qmlUserAuthState(QString,QString,bool,QString)",
    "qmlUserAuthDisconnected()",
    "qmlUserNotifyFileUploadingDone()",
    "qmlUpdateCheckResult(bool,QString,QString)",
    "qmlMountStatus(bool,QString)",
    "qmlUploadProgress(double)",
    "qmlAccountInfoReady(QString)",
    "qmlRemoteFilesReady(QString)",
    "qmlRemoteFilesPageReady(QString,bool,int,int,int)",
    "qmlRemoteFilesPageReadyForPath(QString,QString,bool,int,int,int)",
    "qmlTransferStarted(QString)",
    "qmlTransferProgress(QString,double,int,int,QString)",
    "qmlTransferFinished(QString,bool,QString)",
    "qmlUsageReady(QString)",
    "qmlFileActionFinished(QString,bool,QString)",
    "qmlPreviewReady(QString,QString,QString,QString)",
    "qmlPreviewStatus(QString,bool,QString)",
    "qmlSupportLogReady(QString)",
    "qmlFolderCountsReady(QString)",
    "qmlThumbnailCached(QString,QString)",
    "openUrlRequested(QString)",
    "qmlSyncJobsChanged(QString)",
    "qmlAudioUrlReady(QString,QString,QString,QString)",
    "qmlTextPreviewReady(QString,QString,QString,bool)",
    "qmlLoginBusy(bool)",
    "qmlServiceSignedIn(QString)",
    "qmlFileCreated(QString,QString)",
    "credentialsChecked(bool,QString,QString,QString)",
    "passwordStored(int)",
    "openLocalPathRequested(QString)",
    "rclone_create_config(QString,QString,QString)",
    "rclone_request_mount(QString)",
    "rclone_request_unmount()",
    "rclone_request_folder_open()",
    "rclone_request_upload(QVariantList,QString)",
    "rclone_request_upload_crypt(QVariantList,QString)",
    "rclone_request_download(QString,QString,QString,bool)",
    "rclone_request_download_crypt(QString,QString,QString,bool)",
    "rclone_request_sync(QString,QString,int)",
    "qmlTrayAction(QString,QString)",
    "qmlSyncPausedChanged(bool)",
    "jobSkipped(QString,QString)",
    "rclone_request_clear_twoway_state(QString,QString)",
    "rclone_request_clear_local_mirror_state(QString,QString)",
    "rclone_request_list_files(QString,int)",
    "rclone_request_list_crypt_files(QString)",
    "rclone_request_delete_crypt_path(QString)",
    "rclone_request_rename_crypt_path(QString,QString)",
    "rclone_request_about()",
    "rclone_request_mkdir_crypt(QString)",
    "rclone_request_preview_file(QString,QString)",
    "rclone_request_paste_path(QString,QString,QString,QString,bool)",
    "rclone_request_paste_crypt_path(QString,QString,QString,QString,bool)",
    "rclone_request_extra_args(QString)",
    "rclone_request_exclude_patterns(QString)",
    "rclone_request_mount_options(QString)",
    "rclone_request_use_crypt(bool)",
    // The crypt-remote switch comes after the declared set.
    "qmlCryptConfigured(bool,QString)",
    "rclone_request_crypt_config(QString,QString)",
    // Edit in place publishes its sessions.
    "qmlEditSessionsChanged(QString)",
    // Two-way runs ask before deleting many files.
    "qmlSyncDeleteQuestion(QString,int,QString)",
};

// What the window reaches: every `ftpEngine.` call of qml/ with its declared forms and results.
const std::pair<const char*, const char*> kQmlSlots[] = {
    {"cancel_all_transfers()", "void"},
    {"check_for_updates()", "void"},
    {"copy_text(QString)", "void"},
    {"create_new_file(QString,QString,QString)", "void"},
    {"create_remote_folder(QString)", "int"},
    {"delete_remote_item(QString,bool,QString)", "int"},
    {"delete_task(int)", "void"},
    {"download_remote_path(QString,QString,bool)", "void"},
    {"edit_file_locally(QString,QString,QString)", "void"},
    {"get_advanced_settings()", "QString"},
    {"get_dark_mode()", "bool"},
    {"get_language_strings(QString)", "QString"},
    {"get_languages()", "QString"},
    {"get_rclone_exclude_patterns()", "QString"},
    {"get_rclone_mount_options()", "QString"},
    {"get_setting(QString,QString)", "QString"},
    {"get_sync_jobs_json()", "QString"},
    {"list_remote_files_page(QString,int,int,bool)", "void"},
    {"list_trash()", "void"},
    {"mount_webdav(bool)", "void"},
    {"open_mount_folder()", "void"},
    {"open_native_video_player(QString,QString)", "void"},
    {"close_video_players()", "void"},
    {"open_preview_outside(QString,QString)", "void"},
    {"password_remembered()", "bool"},
    {"paste_remote_path(QString,QString,QString,QString,bool,QString,int)", "int"},
    {"prepare_support_email()", "void"},
    {"preview_remote_file_with_meta(QString,QString,QString,QString,QString)", "void"},
    {"preview_text_file(QString,QString,QString)", "void"},
    {"refresh_usage()", "void"},
    {"rename_remote_item(QString,QString,bool,QString,int)", "int"},
    {"request_audio_url(QString,QString,QString,QString)", "void"},
    {"restore_remote_path(QString,bool)", "int"},
    {"run_job_now(int)", "void"},
    {"confirm_mass_delete(int)", "void"},
    {"save_advanced_settings(QString)", "void"},
    {"save_dark_mode(bool)", "void"},
    {"save_rclone_exclude_patterns(QString)", "void"},
    {"save_rclone_mount_options(QString)", "void"},
    {"save_setting(QString,QString)", "void"},
    {"save_text_file(QString,QString,QString,QString)", "void"},
    {"set_folder_upload_link(QString,bool)", "int"},
    {"set_public_state(QString,bool,bool)", "int"},
    {"share_and_copy_link(QString,bool,QString,QString,QString)", "int"},
    {"submit_task(QString,QString,int,bool,QString,QString,bool)", "void"},
    {"take_startup_notice()", "QString"},
    {"try_connect(QString,QString)", "void"},
    {"try_disconnect()", "void"},
    {"update_job_settings(int,QString,QString,bool)", "void"},
    {"update_task_status(bool,int)", "void"},
    {"upload_to_path(QVariantList,QString)", "void"},
    {"remove_remote_item_for_good(QString,bool,QString)", "int"},
    // Requests over many rows, each one job, and its cancel.
    {"delete_remote_items(QVariantList)", "int"},
    {"remove_remote_items_for_good(QVariantList)", "int"},
    {"restore_remote_items(QVariantList)", "int"},
    {"set_public_states(QVariantList,bool)", "int"},
    {"paste_remote_items(QVariantList,QString,QString)", "int"},
    {"cancel_file_job(int)", "bool"},
};

// The rest of the declared window slots: the tray's commands and those no page calls yet.
const std::pair<const char*, const char*> kDeclaredSlots[] = {
    {"load_defaults()", "void"},
    {"submit_task(QString,QString,int,bool)", "void"},
    {"set_sync_paused(bool)", "void"},
    {"retry_failed()", "void"},
    {"upload_to_crypt_path(QVariantList,QString)", "void"},
    {"shutdown()", "void"},
    {"list_remote_files(QString)", "void"},
    {"refresh_account_info()", "void"},
    {"create_crypt_remote_folder(QString)", "void"},
    {"paste_crypt_remote_path(QString,QString,QString,QString,bool)", "void"},
    {"list_crypt_files(QString)", "void"},
    {"download_crypt_remote_path(QString,QString,bool)", "void"},
    {"delete_crypt_remote_path(QString)", "void"},
    {"rename_crypt_remote_path(QString,QString)", "void"},
    {"open_native_media_player(QString,QString)", "void"},
    {"open_native_audio_player(QString,QString)", "void"},
    {"stop_editing(QString)", "void"},
    {"encrypt_remote_item(QString,bool,QString,int)", "int"},
    {"decrypt_remote_item(QString,bool,QString,int,QString)", "int"},
    {"clipboard_text()", "QString"},
    {"read_text_key_file(QUrl)", "QString"},
    {"save_rclone_extra_args(QString)", "void"},
    {"set_link_password(QString,bool,QString)", "int"},
    {"ftp_direct_upload(QVariantList,bool)", "void"},
    {"configure_crypt(QString,QString)", "void"},
    {"set_use_crypt(bool)", "void"},
    {"get_use_crypt()", "bool"},
};

// Answers of the rclone wrapper and the engine's own timers and watchers: slots the window cannot call.
const std::pair<const char*, const char*> kRelaySlots[] = {
    {"_on_credentials_checked(bool,QString,QString,QString)", "void"},
    {"_on_job_skipped(QString,QString)", "void"},
    {"sync_job_started(QString,QString)", "void"},
    {"sync_job_finished(QString,QString,bool,QString)", "void"},
    {"config_creation_status(bool,QString)", "void"},
    {"run_config_for_local_folder(QString)", "void"},
    {"scheduler_tick()", "void"},
    {"transfer_started(QString)", "void"},
    {"transfer_progress(QString,double,int,int,QString)", "void"},
    {"transfer_finished(QString,bool,QString)", "void"},
    {"mountStarted(bool,QString)", "void"},
    {"mountStopped(bool,QString)", "void"},
    {"remote_files_listed(QString)", "void"},
    {"remote_files_listed(QString,QString,int)", "void"},
    {"_open_local_path(QString)", "void"},
    {"_edited_file_changed(QString)", "void"},
    {"_edited_dir_changed(QString)", "void"},
    {"_open_url(QString)", "void"},
    {"crypt_configured(bool,QString)", "void"},
};

}  // namespace

TEST(EngineContract, SignalsAreExactlyTheDeclaredOnesInOrder)
{
    const QMetaObject& mo = FTPEngine::staticMetaObject;
    std::vector<std::string> found;
    // Starting at methodOffset leaves out what QObject brings along, such as destroyed. Forms made
    // by default arguments are not filtered here, so a signal with a default argument would need
    // its shorter form in the table too.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        if (mo.method(i).methodType() == QMetaMethod::Signal)
            found.push_back(mo.method(i).methodSignature().toStdString());
    std::vector<std::string> expected(std::begin(kSignals), std::end(kSignals));
    // Comparing whole vectors catches a missing, an extra, a doubled and a moved signal in one
    // step.
    EXPECT_EQ(found, expected);

    // The window's handlers take arguments by these names.
    const QMetaMethod auth = mo.method(mo.indexOfSignal("qmlUserAuthState(QString,QString,bool,QString)"));
    // Renaming a parameter leaves the signature unchanged and still compiles, so the table check
    // above would not notice it. A QML handler that uses the old name would then find it
    // undefined.
    EXPECT_EQ(auth.parameterNames(), (QList<QByteArray>{"username", "password", "isConnected", "reason"}));
    const QMetaMethod page =
        mo.method(mo.indexOfSignal("qmlRemoteFilesPageReadyForPath(QString,QString,bool,int,int,int)"));
    EXPECT_EQ(page.parameterNames(),
              (QList<QByteArray>{"remotePath", "filesJson", "hasMore", "page", "perPage", "total"}));
}

TEST(EngineContract, SlotsHaveTheDeclaredFormsResultsAndAccess)
{
    const QMetaObject& mo = FTPEngine::staticMetaObject;
    // Looks up one table's signatures and compares kind, access and result type. The ASSERT
    // returns from the lambda alone, so a missing slot ends the check of its own table while the
    // calls for the other tables still run.
    auto check = [&mo](const auto& table, QMetaMethod::Access access) {
        for (const auto& [sig, result] : table) {
            // The lookup is by exact normalized text and gives -1 when nothing matches; the fields
            // read below would mean nothing for such an index.
            const int idx = mo.indexOfMethod(sig);
            ASSERT_GE(idx, 0) << sig;
            const QMetaMethod m = mo.method(idx);
            EXPECT_EQ(m.methodType(), QMetaMethod::Slot) << sig;
            EXPECT_EQ(m.access(), access) << sig;
            // typeName is the result type as text, "void" for none. STREQ compares the characters,
            // where EXPECT_EQ would compare two pointers.
            EXPECT_STREQ(m.typeName(), result) << sig;
        }
    };
    check(kQmlSlots, QMetaMethod::Public);
    check(kDeclaredSlots, QMetaMethod::Public);
    // QML can call public slots but not private ones, so private access is what keeps the window
    // from, say, reporting a finished transfer itself. A relay made public would fail here and
    // again in the loop below, since its table is not among the listed ones.
    check(kRelaySlots, QMetaMethod::Private);

    // Nothing else is a public slot (forms made by default arguments aside): a new one is a decision.
    std::set<std::string> listed;
    using Table = std::span<const std::pair<const char*, const char*>>;
    // The two arrays differ in length and so in type; as spans they share one type and a single
    // loop can walk both.
    for (const Table table : {Table(kQmlSlots), Table(kDeclaredSlots)})
        for (const auto& [sig, result] : table)
            listed.insert(sig);
    // This is the opposite direction: it starts from the class and asks whether the tables know
    // the slot.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        // For a slot f(int, int = 0) Qt records f(int,int) and also f(int), the latter marked
        // Cloned. Leaving clones out means a table needs the full form, though a shorter form may
        // still be listed and is then checked above.
        if (m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public &&
            !(m.attributes() & QMetaMethod::Cloned)) {
            EXPECT_TRUE(listed.count(m.methodSignature().toStdString())) << m.methodSignature().toStdString();
        }
    }

    // The session refresh is engine-only; the window cannot call it.
    EXPECT_LT(mo.indexOfMethod("api_login()"), 0);
    // The media player takes its kind only from direct calls.
    EXPECT_LT(mo.indexOfMethod("open_native_media_player(QString,QString,QString)"), 0);
}

TEST(EngineContract, ConstantsAndSyncTypes)
{
    // 2 * 1024 * 1024 bytes, which is 2 MiB.
    EXPECT_EQ(FTPEngine::TEXT_PREVIEW_LIMIT, 2097152);
    std::vector<std::string> kinds;
    for (const auto& k : FTPEngine::NEW_FILE_KINDS)
        kinds.emplace_back(k.kind);
    // The order is fixed along with the names, and the two indexed checks below rely on it: 3 is
    // txt and 4 is md.
    EXPECT_EQ(kinds, (std::vector<std::string>{"docx", "xlsx", "pptx", "txt", "md"}));
    EXPECT_EQ(FTPEngine::NEW_FILE_KINDS[4].label, "Markdown");
    // An empty path means that this kind has no stored document to start from.
    EXPECT_TRUE(FTPEngine::NEW_FILE_KINDS[3].template_path.empty());

    // Numbers are paired with texts by hand, so reordering the enumerators fails even when the
    // names survive. The loop runs through both conversions: 2 becomes an enumerator and that
    // becomes "Two-Way Sync".
    const std::pair<int, const char*> names[] = {{0, "Backup to Corvane"},
                                                 {1, "Mirror to Corvane"},
                                                 {2, "Two-Way Sync"},
                                                 {3, "Restore from Corvane"},
                                                 {4, "None"},
                                                 {5, "Local Folder Mirror"}};
    for (const auto& [v, text] : names)
        EXPECT_EQ(back_type_text(back_type_from_int(v)), QString(text)) << v;
    // 6 and -1 lie just outside the valid range of 0 to 5. An unknown number must throw, as a
    // silent fallback would pick some kind of sync nobody asked for.
    EXPECT_THROW(back_type_from_int(6), std::invalid_argument);
    EXPECT_THROW(back_type_from_int(-1), std::invalid_argument);

    const AppStatus fresh;
    EXPECT_TRUE(fresh.username.isEmpty() && fresh.password.isEmpty() && !fresh.is_connected);
}

TEST_F(EngineTest, ConstantPropertiesKeepTheirObjectsAcrossSignOut)
{
    FTPEngine& e = make_engine();
    const QMetaObject& mo = FTPEngine::staticMetaObject;
    const char* names[] = {"vault", "folderSettings", "versions", "linkExpiry"};
    std::vector<QObject*> before;
    for (const char* n : names) {
        // An unknown name gives index -1 and with it an invalid property, which the next line
        // catches before the other traits are read.
        const QMetaProperty p = mo.property(mo.indexOfProperty(n));
        ASSERT_TRUE(p.isValid()) << n;
        // QML may read a constant property once and keep the result, and without a notify signal
        // it is not told of a change. An engine that replaced one of these objects would therefore
        // leave the window holding the old pointer.
        EXPECT_TRUE(p.isConstant()) << n;
        EXPECT_FALSE(p.isWritable()) << n;
        EXPECT_FALSE(p.hasNotifySignal()) << n;
        EXPECT_EQ(p.metaType(), QMetaType::fromType<QObject*>()) << n;
        QObject* obj = e.property(n).value<QObject*>();
        ASSERT_NE(obj, nullptr) << n;
        // A second read must give the same object, which rules out a getter that builds a new one
        // per call.
        EXPECT_EQ(obj, e.property(n).value<QObject*>()) << n;
        before.push_back(obj);
    }
    e.try_disconnect();
    // The pointers from before the sign-out are compared by position; the ASSERTs above end the
    // test on a missing object, so before[i] belongs to names[i].
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(e.property(names[i]).value<QObject*>(), before[i]) << names[i];
}

TEST_F(EngineTest, ConstructionTakesItsDefaults)
{
    FTPEngine& e = make_engine();
    EXPECT_EQ(e.version, "1.2.3");
    // Both database files must exist once the constructor has returned, before any sign-in.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("data.db")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("syncfiles.db")));
    EXPECT_TRUE(e.rclone_thread->isRunning());
    // A queued call runs in the thread its receiver lives in, so this affinity is what keeps such
    // rclone work off the engine's own thread.
    EXPECT_EQ(e.rclone->thread(), e.rclone_thread);
    // Construction sets the interval of 30000 ms, half a minute, but leaves the timer idle, so no
    // job can start merely because an engine exists.
    EXPECT_FALSE(e.job_runner().scheduler_timer().isActive());
    EXPECT_EQ(e.job_runner().scheduler_timer().interval(), 30000);
    EXPECT_FALSE(e.job_runner().paused());
    EXPECT_FALSE(e.account().offline);
    EXPECT_TRUE(e.account().session_id().isEmpty());
    EXPECT_EQ(e.rclone_mount_options, FTPEngine::default_mount_options());
    EXPECT_EQ(CorVaultControllerTestAccess::thumbs_dir(*e.vault_ui), QDir(dir.path()).filePath("cache/vault_thumbs"));
}

TEST_F(EngineTest, StoredPauseIsReadAsExactlyOne)
{
    // "true" is in the list to show that the stored text is compared with "1" and not parsed as a
    // general boolean.
    for (const auto& [stored, paused] :
         std::vector<std::pair<QString, bool>>{{"1", true}, {"0", false}, {"true", false}}) {
        {
            // The inner block destroys the store before the engine opens the same data.db. The
            // value has to be in place by then, because it is read back right after construction
            // with no call in between.
            crv::engine::SettingsStore s(dir.filePath("data.db"));
            s.write("ui_sync_paused", stored);
        }
        EXPECT_EQ(make_engine().job_runner().paused(), paused) << stored.toStdString();
        // The old engine has to go before the next round writes to the file, and the next value is
        // seen by an engine built from scratch.
        engine.reset();
    }
}
