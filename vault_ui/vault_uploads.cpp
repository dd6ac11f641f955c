// Uploads from the file page into Vault folders: the routing decision, the
// batch on its worker, and the device upload that encrypts item by item.

#include "vault_ui/vault_uploads.h"

#include "vault/uploader.h"
#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/qt_text.h"
#include "vault_ui/vault_host.h"
#include "vault_ui/vault_texts.h"

#include "vault/batch.h"

#include <algorithm>
#include <cmath>

namespace cor_vault_qt {

namespace cv = cor_vault;
namespace fs = std::filesystem;

namespace {

// on_progress() compares the current phase with M_CHECKING, so these texts also serve as state,
// not just as display.
const QString M_ENCRYPTING = QStringLiteral("Encrypting");
const QString M_UPLOADING = QStringLiteral("Uploading");
const QString M_CHECKING = QStringLiteral("Checking the upload…");
// The sentence of the "failed" problem.
std::string generic_text()
{
    return cv::problem_text(cv::Problem::FAILED).second;
}
const std::string T_FOLDER_NOT_MADE = "The folder couldn't be made.";

// The stop set: these end an item at once.
bool stops_item(const std::string& problem)
{
    // Any other problem costs only the file it struck, and the item goes on with the next one.
    return problem == cv::Problem::CANCELLED || problem == cv::Problem::NOT_SET_UP ||
           problem == cv::Problem::UPDATE_APP || problem == cv::Problem::SERVER_CANNOT ||
           problem == cv::Problem::OFFLINE;
}

// The last component with trailing separators stripped; the whole path when that is empty.
QString top_name_of(const QString& path)
{
    QString p = path;
    while (!p.isEmpty() && (p.endsWith('/') || p.endsWith('\\')))
        p.chop(1);
    // With no separator lastIndexOf gives -1, so mid(0) keeps the whole name. "/home/photos/"
    // gives "photos"; "/" is stripped to nothing and comes back as "/".
    const QString name = p.mid(std::max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);
    return name.isEmpty() ? path : name;
}

// The Transfers title of a path that goes up for the server to encrypt.
QString server_label(const QString& path)
{
    // The label has to equal the title under which the transfer later finishes, since
    // transfer_message() finds it by that text. "docs/a.txt" becomes "Upload a.txt".
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::u8path(path.toStdString()), ec);
    return QStringLiteral("Upload %1").arg(top_name_of(q(ec ? path.toStdString() : abs.string())));
}

}  // namespace

void VaultUploads::add_server_label(const QString& title)
{
    std::lock_guard g(_labels_lock);
    _server_labels.insert(title);
}

QString VaultUploads::transfer_message(const QString& name, bool success, const QString& message)
{
    std::lock_guard g(_labels_lock);
    // The label is used up by the first finish, failed or not, so a later transfer with the same
    // title keeps its own message.
    const bool server = _server_labels.erase(name) > 0;
    return server && success ? q(cv::M_DONE_SERVER) : message;
}

// Only raises the flags. A device upload sees its flag before each item and file, and through the
// uploader's cancelled callback; the batch itself removes the flag when it ends.
void VaultUploads::cancel_all()
{
    std::lock_guard g(_cancels_lock);
    for (const auto& flag : _cancels)
        *flag = true;
}

bool VaultUploads::route_upload(const QStringList& paths, const QString& remote_path)
{
    // False sends the caller to the plain upload, and only a cached, definite "not a Vault folder"
    // earns it. An unknown folder is accepted here and settled on the worker by in_vault().
    if (_cx.map_now()->cached(remote_path.toStdString()) == std::optional<bool>(false))
        return false;
    // Each batch has its own flag, so a new batch never revives one that Cancel all stopped.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard g(_cancels_lock);
        // Registered before the worker starts, so that Cancel all also reaches a batch still
        // waiting to run.
        _cancels.insert(cancel);
    }
    try {
        _cx.spawn([this, paths, remote_path, cancel] { _upload_batch(paths, remote_path, cancel); }, "CorVaultUpload");
    } catch (...) {
        // With no worker, _upload_batch() never gets to remove the flag, so it is taken out here.
        std::lock_guard g(_cancels_lock);
        _cancels.erase(cancel);
        throw;
    }
    return true;
}

void VaultUploads::_upload_batch(const QStringList& paths, const QString& remote_path, const CancelFlag& cancel)
{
    // Runs on every way out, exceptions included: it drops the batch's flag and then reports the
    // folder. The root normalises to an empty string and is reported as "/".
    struct End {
        VaultUploads* u;
        const QString& remote;
        const CancelFlag& cancel;
        ~End()
        {
            {
                std::lock_guard g(u->_cancels_lock);
                u->_cancels.erase(cancel);
            }
            const QString n = q(_norm(remote.toStdString()));
            emit u->_cx.ctl().uploadsFinished(n.isEmpty() ? QStringLiteral("/") : n);
        }
    } end{this, remote_path, cancel};
    bool vault_folder = false;
    std::optional<cv::VaultKeys> keys;
    try {
        vault_folder = _cx.in_vault(remote_path);
        if (vault_folder) {
            keys = _cx.vault().load_keys();
            const cv::UploadPlan plan = _cx.vault().uploader().plan_upload(keys, true);
            if (auto problem = cv::upload_problem(plan))
                throw *problem;
            // A plan that isn't "device" leaves the encrypting to the server. The titles are noted
            // before rclone_upload() is called, so a transfer that ends quickly still finds its
            // label.
            if (cv::upload_mode(plan) != std::optional<std::string>("device")) {
                {
                    std::lock_guard g(_labels_lock);
                    for (const QString& p : paths)
                        _server_labels.insert(server_label(p));
                }
                vault_folder = false;  // the rclone upload sends them for the server to encrypt
            }
        }
    } catch (const cv::CorVaultError& e) {
        // The error is told once for the whole batch, but the host still gets one uploading_done()
        // for each path.
        _cx.say_error(e);
        _done_each(paths);
        return;
    }
    if (!vault_folder || !keys) {
        _cx.host().rclone_upload(paths, remote_path);
        return;
    }
    _upload_device(paths, remote_path, *keys, cancel);
}

void VaultUploads::_done_each(const QStringList& paths)
{
    for (qsizetype i = 0; i < paths.size(); ++i)
        _cx.host().uploading_done();
}

void VaultUploads::_upload_device(const QStringList& paths, const QString& remote_path, const cv::VaultKeys& keys,
                                  const CancelFlag& cancel)
{
    // Shared by all items of the batch, so a folder is created and listed once even when several
    // items go into it.
    _UploadList list;
    for (const QString& entry : paths) {
        fs::path src;
        if (!entry.isEmpty()) {
            std::error_code ec;
            src = fs::absolute(fs::u8path(entry.toStdString()), ec);
        }
        std::error_code ec;
        // An item that is missing, or cancelled before its turn, gets no Transfers row, but it is
        // still counted as done.
        if (src.empty() || !fs::exists(src, ec) || cancel->load()) {
            _cx.host().uploading_done();
            continue;
        }
        _upload_one_top(src, remote_path, keys, list, cancel);
    }
}

// One top-level item's Transfers row: how far it got, its phase, the first failure and the one that stops it.
class VaultUploads::ItemRun {
public:
    ItemRun(VaultContext& cx, QString title, std::size_t files, bool is_dir)
        : _cx(cx)
        , _title(std::move(title))
        , _files(static_cast<int>(files))
        , _total(std::max(1, _files))
        , _is_dir(is_dir)
    {}

    // Counts each failure but keeps only the first message, which finish() shows for the whole
    // item.
    void fail(const std::string& message)
    {
        ++_failed;
        if (_first_error.empty())
            _first_error = message;
    }
    void on_phase(const std::string& word)
    {
        _phase = word == "encrypting" ? M_ENCRYPTING : word == "checking" ? M_CHECKING : M_UPLOADING;
        // No real percentage equals -1, so the first progress call of a new phase is shown even if
        // the last phase ended on the same number.
        _pct = -1;
        say(_phase, word == "checking" ? 1.0 : 0.0);
    }
    void on_progress(double f)
    {
        // Reports whole percents only: 0.574 and 0.579 both give 57, and the second is dropped.
        // While checking, the bar stays full for the file whatever f says.
        const int p = static_cast<int>(std::trunc(f * 100));
        if (p == _pct)
            return;
        _pct = p;
        say(QStringLiteral("%1 %2%").arg(_phase).arg(p), _phase == M_CHECKING ? 1.0 : f);
    }
    void encrypting()
    {
        _phase = M_ENCRYPTING;
        say(M_ENCRYPTING, 0.0);
    }
    void skip_existing()
    {
        // A skipped file is also a done one, so the bar moves on; the separate count lets finish()
        // tell whether the whole item was there already.
        ++_skipped;
        ++_done;
        say(q(cv::M_EXISTS), 0.0);
    }
    // Called for failed files too: _done counts files dealt with, not files uploaded.
    void file_done() { ++_done; }
    void stop(const cv::CorVaultError& e) { _fatal = e; }
    // Leaves _failed alone, since a cancel between files isn't a failure of any file.
    void cancel() { _fatal.emplace(std::string(cv::Problem::CANCELLED)); }

    // The first matching case wins: a cancel or a lost connection hides earlier file errors, and
    // any failure hides the successes. With 3 files, 3 skipped ones say the item exists, while 2
    // skipped and 1 uploaded say it was done on this device.
    void finish()
    {
        VaultHost& host = _cx.host();
        if (_fatal && _fatal->problem() == cv::Problem::CANCELLED)
            host.transfer_finished(_title, false, q(cv::M_CANCELLED));
        else if (_fatal && _fatal->problem() == cv::Problem::OFFLINE)
            // Nothing tries the item again by itself: the row says what happened and how to go on.
            host.transfer_finished(_title, false, T_UPLOAD_CUT);
        else if (_failed > 0)
            host.transfer_finished(_title, false, q(_first_error.empty() ? generic_text() : _first_error));
        else if (_skipped > 0 && _skipped == _files)
            host.transfer_finished(_title, true, q(cv::M_EXISTS));
        else
            host.transfer_finished(_title, true, q(cv::M_DONE_DEVICE));
        // A problem that stopped the item is also told outside its row, except a cancel, which the
        // user asked for.
        if (_failed > 0 && _fatal && _fatal->problem() != cv::Problem::CANCELLED)
            _cx.say_error(*_fatal);
        host.uploading_done();
    }

private:
    void say(const QString& message, double frac)
    {
        // Each file has an equal share whatever its size: with 1 of 4 done and the next half sent,
        // (1 + 0.5) / 4 gives 0.375. A single file passes 0 as its file count in the next call.
        const double value = std::min(1.0, (_done + frac) / static_cast<double>(_total));
        _cx.host().transfer_progress(_title, value, _done, _is_dir ? _total : 0, message);
        _cx.host().upload_progress(value);
    }

    VaultContext& _cx;
    const QString _title;
    const int _files;
    const int _total;
    const bool _is_dir;
    int _done = 0, _pct = -1, _failed = 0, _skipped = 0;
    QString _phase = M_ENCRYPTING;
    std::string _first_error;
    std::optional<cv::CorVaultError> _fatal;
};

// Runs one item from its opened row to its end. Errors from making folders or uploading are caught
// and put into the run, so finish() is reached and the row doesn't stay open.
void VaultUploads::_upload_one_top(const fs::path& src, const QString& remote_path, const cv::VaultKeys& keys,
                                   _UploadList& list, const CancelFlag& cancel)
{
    const QString top_name = top_name_of(q(src.string()));
    const QString title = QStringLiteral("Upload %1").arg(top_name);
    _note_path(title, remote_path);
    const auto files = _collect(src);
    std::error_code ec;
    const bool is_dir = fs::is_directory(src, ec);
    _cx.host().transfer_uploading(title);
    _cx.host().transfer_started(title);

    ItemRun run(_cx, title, files.size(), is_dir);
    try {
        const std::string remote = remote_path.toStdString();
        // The top folder is made even if it holds no files; folders below it are asked for only
        // when a file goes into them.
        if (is_dir)
            _make_remote_dir(remote + "/" + top_name.toStdString(), list.made_dirs);
        _upload_files(files, remote, keys, list, cancel, run);
    } catch (const cv::CorVaultError& e) {
        run.fail(e.message());
        run.stop(e);
    } catch (const std::exception& e) {
        cv::log(cv::LogLevel::error, "cor_vault_qt", std::string("vault upload: ") + e.what());
        run.fail(generic_text());
    }
    run.finish();
}

void VaultUploads::_upload_files(const std::vector<std::pair<fs::path, std::string>>& files, const std::string& remote,
                                 const cv::VaultKeys& keys, _UploadList& list, const CancelFlag& cancel, ItemRun& run)
{
    for (const auto& [file, sub] : files) {
        if (cancel->load()) {
            run.cancel();
            return;
        }
        // sub is empty for a single file, which lands in the target folder itself. A file from
        // inside a folder carries its path from the top folder down, such as "photos/2024".
        const std::string dest = sub.empty() ? _norm(remote) : _norm(remote + "/" + sub);
        try {
            if (!sub.empty())
                _make_remote_dir(dest, list.made_dirs);
            const std::string name = file.filename().string();
            // An existing name is skipped, not overwritten, and names are compared in folded form
            // on both sides.
            if (_remote_names(dest, list.names_cache).count(_fold(name))) {
                run.skip_existing();
                continue;
            }
            run.encrypting();
            cv::CorVaultUploader::UploadOptions o;
            o.keys = keys;
            o.progress = [&run](double f) { run.on_progress(f); };
            o.on_phase = [&run](const std::string& word) { run.on_phase(word); };
            // Lets the uploader stop in the middle of a file; the check at the top of the loop
            // only acts between files.
            o.cancelled = [cancel] { return cancel->load(); };
            const cv::UploadResult r = _cx.vault().uploader().upload_file(file, dest, name, true, o);
            // Keeps the cached listing true without asking again, so a later file of this batch
            // with the same folded name is skipped.
            list.names_cache[_key(dest)].insert(_fold(name));
            run.file_done();
            // Only a file encrypted here may be called encrypted on this computer.
            if (r.mode != "device")
                run.fail(generic_text());
        } catch (const cv::CorVaultError& e) {
            run.fail(e.message());
            run.file_done();
            // The failure is counted before the stop, so finish() has a message and also reports
            // the problem itself.
            if (stops_item(e.problem())) {
                run.stop(e);
                return;
            }
        } catch (const std::system_error& e) {
            // Filesystem errors arrive here as well. Only the code's text is logged, because their
            // what() can hold the file's path. The loop then goes on with the next file.
            cv::log(cv::LogLevel::info, "cor_vault_qt", "vault upload: " + e.code().message());
            run.fail(cv::T_NOT_READ);
            run.file_done();
        }
    }
}

std::vector<std::pair<fs::path, std::string>> VaultUploads::_collect(const fs::path& src)
{
    std::error_code ec;
    if (!fs::is_directory(src, ec))
        return {{src, std::string()}};
    // Paths are taken from the parent, so the top folder's own name stays in them:
    // /home/x/photos/2024/a.jpg is listed with "photos/2024".
    const fs::path base = src.parent_path();
    std::vector<std::pair<fs::path, std::string>> out;
    // Top-down, sub-folders in code-point order, a folder's own files first; links are never followed.
    std::function<void(const fs::path&)> walk = [&](const fs::path& dir) {
        std::vector<std::string> dirs, names;
        std::error_code e;
        for (fs::directory_iterator it(dir, e), end; !e && it != end; it.increment(e)) {
            // symlink_status looks at the link itself, so a link back to a parent folder can't
            // send the walk round in circles.
            const fs::file_status st = it->symlink_status(e);
            if (e)
                break;
            if (fs::is_symlink(st))
                continue;
            (fs::is_directory(st) ? dirs : names).push_back(it->path().filename().string());
        }
        if (e)
            return;
        // UTF-8 byte order is code-point order.
        std::sort(dirs.begin(), dirs.end());
        std::sort(names.begin(), names.end());
        // generic_string() uses forward slashes on every platform, as the remote path needs.
        const std::string rel = fs::relative(dir, base, e).generic_string();
        for (const auto& n : names)
            out.emplace_back(dir / n, rel);
        for (const auto& d : dirs)
            walk(dir / d);
    };
    walk(src);
    return out;
}

// Returns a reference into the cache, which stays valid as other folders are added to the map. If
// the listing throws, nothing is stored and the next call asks again.
const std::set<std::string>& VaultUploads::_remote_names(const std::string& folder,
                                                         std::map<std::string, std::set<std::string>>& cache)
{
    const std::string key = _key(folder);
    const auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    const Json listing = _cx.vault().list_folder(folder);
    std::set<std::string> names;
    if (const Json* files = cv::field(listing, "files"); files && files->is_array())
        for (const Json& row : *files)
            names.insert(_fold(cv::field_text(row, "name")));
    return cache[key] = std::move(names);
}

void VaultUploads::_make_remote_dir(const std::string& path, std::set<std::string>& made)
{
    const std::string key = _key(path);
    const std::string norm = _norm(path);
    // The root has an empty normalised path and needs no making; a folder already made in this
    // batch isn't asked for twice.
    if (made.count(key) || norm.empty())
        return;
    const Json answer = _cx.vault().api(std::string(cv::OP_FOLDER_CREATE), {{"folder_path", norm}});
    const Json* status = cv::field(answer, "status");
    // An answer with no numeric status counts as a refusal. The server's own msg is shown when it
    // has one, else the fixed sentence.
    if (!status || !status->is_number() || (*status != 200 && *status != 201)) {
        const std::string msg = cv::field_text(answer, "msg");
        throw cv::CorVaultError(std::string(cv::Problem::FAILED), "folder/create: " + cv::field_text(answer, "status"),
                                msg.empty() ? T_FOLDER_NOT_MADE : msg);
    }
    // Noted only after success, so a folder that failed is tried again for the next file that
    // needs it.
    made.insert(key);
}

void VaultUploads::_note_path(const QString& title, const QString& folder)
{
    // The note is an extra to the upload and is made outside the caller's try block, so its
    // failure is swallowed here.
    try {
        _cx.host().note_path(title, folder);
    } catch (...) {
    }
}

}  // namespace cor_vault_qt
