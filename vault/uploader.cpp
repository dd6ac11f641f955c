/*
 * Encrypts a local file into a private copy, sends the copy in parts and can then check in the
 * service's listing that key and size arrived intact. upload_file drives this: plan_upload picks
 * the mode, encrypt_file_to_temp makes the copy, upload_encrypted_multipart starts, sends and
 * completes, and find_uploaded with self_check examines the listed row. One EncryptedFile carries
 * paths, sizes and the file key through these steps until discard wipes the key and removes the
 * folder. A failed check sets _stopped, and from then on encryption on the device is refused.
 */
#include "vault/uploader.h"
#include "base/service_row.h"

#include "corvane_vault/cipher.h"
#include "corvane_vault/errors.h"
#include "corvane_vault/md5.h"
#include "corvane_vault/policy.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <regex>
#include <thread>

namespace cor_vault {

namespace cv = corvane_vault;
namespace fs = std::filesystem;

namespace {

const std::string NO_SPACE_TEXT = "There is not enough free space on this computer to encrypt the file.";

CorVaultError err(std::string_view problem, std::optional<std::string> detail = std::nullopt,
                  std::optional<std::string> text = std::nullopt)
{
    return CorVaultError(std::string(problem), std::move(detail), std::move(text));
}

std::optional<std::pair<std::int64_t, std::int64_t>> stat_of(const std::string& path, int* error = nullptr)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    // Size and modification time in nanoseconds serve as the mark of a file's state: 5 s and 20 ns
    // become 5000000020. Two marks are compared as a whole pair.
    return std::pair<std::int64_t, std::int64_t>(st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
}

// Gives a fixed word for the error detail; codes without a case of their own, ENOSPC among them,
// read "OSError".
std::string errno_kind(int e)
{
    switch (e) {
    case ENOENT:
        return "FileNotFoundError";
    case EACCES:
    case EPERM:
        return "PermissionError";
    case EISDIR:
        return "IsADirectoryError";
    default:
        return "OSError";
    }
}

// Unreserved characters stay, a blank becomes "+", every other byte is %XX.
std::string form_encode(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, because a byte of 0x80 or more would otherwise be negative and index
    // outside the hex table.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            // High half first: "/" is 0x2F, so 2 and 15 give "%2F".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool header_safe(const std::string& v)
{
    // The length 3 is needed: without it the string would end at the NUL and that byte would not
    // be searched for.
    return v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

// ---- records ----

std::optional<std::string> upload_mode(const UploadPlan& plan)
{
    if (plan.decision == cv::ENCRYPT_ON_DEVICE)
        return "device";
    if (plan.decision == cv::SERVER_ENCRYPTS)
        return "server";
    // Plain uploads and refused ones both end here, so upload_problem has to be asked first to
    // tell them apart.
    return std::nullopt;
}

std::optional<CorVaultError> upload_problem(const UploadPlan& plan)
{
    if (plan.decision == cv::VAULT_NOT_SET_UP)
        return err(Problem::NOT_SET_UP);
    if (plan.decision == cv::UPDATE_APP)
        return err(Problem::UPDATE_APP, std::nullopt, "Update the app to upload to your Vault.");
    if (plan.decision == STOPPED)
        return err(Problem::SERVER_CANNOT);
    return std::nullopt;
}

bool source_changed(const EncryptedFile& file)
{
    if (file.source_path.empty() || !file.source_stat)
        return false;
    auto now = stat_of(file.source_path);
    // A source that can no longer be read counts as changed. Without a recorded path or mark, the
    // test above has already answered no.
    return !now || *now != *file.source_stat;
}

std::string to_string(const EncryptedFile& file)
{
    // Only the sizes are shown; the key and the paths stay out of the text.
    return "EncryptedFile(plain_size=" + std::to_string(file.plain_size) +
           ", encrypted_size=" + std::to_string(file.encrypted_size) + ")";
}

std::string to_string(const UploadResult& r)
{
    return "UploadResult(mode=" + r.mode + ", uploaded=" + (r.uploaded ? "True" : "False") +
           ", file_code=" + r.file_code.value_or("None") + ", self_check=" + r.self_check.value_or("None") + ")";
}

// ---- plan and copy ----

CorVaultUploader::CorVaultUploader(CorVault* vault_, std::string temp_root, std::optional<double> retry_delay_,
                                   std::optional<std::int64_t> part_size, double poll_interval, bool clean_on_start)
    : _vault(vault_)
    , _temp_root(temp_root.empty() ? _default_temp_root() : fs::path(temp_root))
    , _retry_delay_given(retry_delay_)
    , _part_size(part_size && *part_size > 0 ? *part_size : PART_SIZE)
    , _poll_interval(poll_interval)
{
    // Kept as a function object, so it can be replaced. An unknown amount is returned as nothing,
    // and encrypt_file_to_temp then goes ahead without the space test.
    _free_space = [](const fs::path& p) -> std::optional<std::int64_t> {
        std::error_code ec;
        auto info = fs::space(p, ec);
        if (ec)
            return std::nullopt;
        return static_cast<std::int64_t>(info.available);
    };
    if (clean_on_start)
        clean_leftovers();
}

UploadPlan CorVaultUploader::plan_upload(std::optional<VaultKeys> keys, bool in_vault)
{
    // A plain upload needs no keys, so none are loaded; whatever the caller gave is passed on.
    if (!in_vault)
        return UploadPlan{std::string(cv::PLAIN), std::move(keys)};
    if (!keys)
        keys = _vault->load_keys();
    std::string decision(cv::decide_upload(*keys, true));
    // Only encryption on the device is held back after a failed self-check; the other decisions
    // stay as they are.
    if (decision == cv::ENCRYPT_ON_DEVICE && _stopped)
        decision = STOPPED;
    return UploadPlan{decision, std::move(keys)};
}

fs::path CorVaultUploader::_root() const
{
    std::lock_guard g(_root_m);
    // The folder is chosen on first use and again if it has vanished or become a link. _root_m
    // keeps two uploads from choosing at the same time.
    if (_root_chosen.empty() || !fs::is_directory(fs::symlink_status(_root_chosen)))
        _root_chosen = _user_dir(_temp_root, "corvane_vault_upload_");
    return _root_chosen;
}

// Call this only while no copy is in use: the folder now in _root_chosen is removed along with
// older ones. _root makes a new one for the next upload.
void CorVaultUploader::clean_leftovers() const noexcept
{
    _clean_user_dirs(_temp_root, "corvane_vault_upload_");
}

void CorVaultUploader::discard(EncryptedFile* enc) noexcept
{
    if (!enc)
        return;
    // The bytes are overwritten before the reset, since freeing memory does not clear it.
    if (enc->file_key)
        std::fill(enc->file_key->begin(), enc->file_key->end(), 0);
    enc->file_key.reset();
    // The folder name is empty when encryption failed before a record was filled; encrypt_into has
    // then removed its folder itself.
    if (!enc->folder.empty()) {
        std::error_code ec;
        fs::remove_all(enc->folder, ec);
    }
}

namespace {

using SourceStat = std::pair<std::int64_t, std::int64_t>;  // size, mtime in ns

// Translates the cipher library's errors while no folder exists yet, so there is nothing to clean
// up on failure.
cv::FileEncryptor new_encryptor(const VaultKeys& keys)
{
    try {
        return keys.new_encryptor();
    } catch (const cv::VaultNotSetUpError&) {
        throw err(Problem::NOT_SET_UP);
    } catch (const cv::VaultError& x) {
        throw err(Problem::FAILED, std::string(x.what()));
    } catch (const std::invalid_argument&) {
        throw err(Problem::FAILED, "the public key cannot wrap a file key");
    }
}

// A private folder of its own below root for one encrypted copy.
fs::path new_upload_folder(const fs::path& root)
{
    std::string tmpl = (root / "uXXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw fs::filesystem_error("cannot create the folder", tmpl, std::error_code(errno, std::generic_category()));
    return tmpl;
}

// Encrypts src into target; on any failure the folder is gone and the error says why.
// The cipher, the digest and the write of the copy run side by side (corvane_vault's file
// cipher); the checks stay on this thread.
void encrypt_into(cv::FileEncryptor& enc, const fs::path& src, const fs::path& folder, const fs::path& target,
                  const SourceStat& start, const Progress& progress, const Cancelled& cancelled)
{
    // Uses the form of remove_all that reports through ec, so a failed removal does not replace
    // the error being handled.
    auto drop_folder = [&] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    };
    cv::EncryptWatch watch;
    watch.before_read = [&](std::int64_t count) {
        if (cancelled && cancelled())
            throw err(Problem::CANCELLED);
        // The test for a zero size avoids a division by zero on an empty source; the cap at 1.0
        // holds if the file grows while it is read.
        if (progress && count != 0 && start.first != 0)
            progress(std::min(1.0, static_cast<double>(count) / static_cast<double>(start.first)));
    };
    watch.source_read = [&](int fd) {
        struct stat st {};
        // Asks the open descriptor, not the path, so the answer is about the very file that was
        // read even if another now has its name.
        if (::fstat(fd, &st) != 0)
            throw std::system_error(errno, std::generic_category());
        const SourceStat now{st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        // Two tests: the bytes encrypted must equal the size at the start, and size and time must
        // still be the same. Otherwise the copy could mix old and new content.
        if (enc.plain_size() != start.first || now != start)
            throw err(Problem::SOURCE_CHANGED);
    };
    try {
        // The upload reads the copy back anyway and takes its MD5 then: the copy costs the cipher alone.
        cv::encrypt_into_new_file(enc, src, target, watch, 1048576, cv::CopyDigest::by_the_reader);
    } catch (const CorVaultError&) {
        // Errors thrown by the two callbacks, such as CANCELLED and SOURCE_CHANGED, arrive here
        // already in their final form and pass unchanged.
        drop_folder();
        throw;
    } catch (const std::system_error& x) {
        drop_folder();
        // A full disk gets its own text for the user, because the space test beforehand is only an
        // estimate and others may fill the disk meanwhile.
        if (x.code().value() == ENOSPC)
            throw err(Problem::FAILED, "no space", NO_SPACE_TEXT);
        throw err(Problem::FAILED, "encrypt: " + errno_kind(x.code().value()));
    } catch (const std::invalid_argument&) {
        // The wrap with the account's public key happens on the way.
        drop_folder();
        throw err(Problem::FAILED, "the public key cannot wrap a file key");
    } catch (...) {
        drop_folder();
        throw;
    }
}

}  // namespace

EncryptedFile CorVaultUploader::encrypt_file_to_temp(const fs::path& src, const VaultKeys& keys,
                                                     const Progress& progress, const Cancelled& cancelled)
{
    if (_stopped)
        throw err(Problem::SERVER_CANNOT);
    int e = 0;
    // Taken before anything is read: this mark is what encrypt_into and later source_changed
    // compare with.
    auto start = stat_of(src.string(), &e);
    if (!start)
        throw err(Problem::FAILED, "cannot read the file: " + errno_kind(e), "That file can't be read.");
    cv::FileEncryptor enc = new_encryptor(keys);
    const fs::path root = _root();
    // The size of the encrypted copy plus a reserve of 16 MiB: a copy of 100000000 bytes asks for
    // 116777216 free bytes.
    const std::int64_t need = cv::encrypted_size(start->first) + 16777216;
    if (auto free = _free_space(root); free && *free < need)
        throw err(Problem::FAILED, "no space", NO_SPACE_TEXT);
    // Made only after the tests above have passed, so their failures leave no folder behind. From
    // here until the return, encrypt_into does the removal.
    const fs::path folder = new_upload_folder(root);
    const fs::path target = folder / "upload.enc";
    encrypt_into(enc, src, folder, target, *start, progress, cancelled);
    // An empty source brings no progress from the callback, so the end is reported here.
    if (progress)
        progress(1.0);
    EncryptedFile r;
    r.path = target.string();
    r.folder = folder.string();
    r.wrapped_key_hex = enc.wrapped_key_hex().value_or("");
    r.plain_size = enc.plain_size();
    r.encrypted_size = enc.encrypted_size();
    r.public_key_json = keys.master_key_public();
    r.source_path = src.string();
    r.source_stat = start;
    // The plain file key is kept so that _rewrap_if_keys_changed can wrap it for a new public key
    // without encrypting again. Whoever takes the record must pass it to discard.
    r.file_key = enc.file_key();
    return r;
}

// ---- multipart upload ----

std::string CorVaultUploader::_require_https(const std::string& url) const
{
    auto starts = [&](std::string_view p) {
        if (url.size() < p.size())
            return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != p[i])
                return false;
        return true;
    };
    if (starts("https://"))
        return url;
    // Plain http needs both the vault's setting and a loopback host; everything else ends as
    // INSECURE before any byte is sent.
    if (_vault->allow_loopback_http() && starts("http://") && _is_loopback(url))
        return url;
    throw err(Problem::INSECURE, "upload server is not https");
}

// Makes one short line of an HTML or text answer for the error message: "<h1>Too  big</h1>"
// becomes " Too  big ", then " Too big ", then "Too big".
std::string CorVaultUploader::_server_text(const std::string& body)
{
    static const std::regex tags("<[^>]*>"), space("\\s+");
    std::string t = std::regex_replace(body, tags, " ");
    t = std::regex_replace(t, space, " ");
    const auto b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    // cut at 200 characters, not inside a UTF-8 sequence
    std::size_t chars = 0, i = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted. If character 200 is C3
    // A9, this loop stops just after C3 and the next one takes in A9.
    for (; i < t.size() && chars < 200; ++i)
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80)
            ++chars;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80)
        ++i;
    return t.substr(0, i);
}

// Nothing means the listing could not be had, while an empty set means it was read and had no
// files. find_uploaded relies on this difference.
std::optional<std::set<std::string>> CorVaultUploader::_codes_in_folder(const std::string& folder_path) const
{
    try {
        Json a = _vault->api(OP_FOLDER_LIST, {{"folder_path", folder_path}, {"page", "1"}, {"per_page", "1000"}});
        const Json* st = field(a, "status");
        const Json* res = field(a, "result");
        if (!st || !st->is_number() || *st != 200 || !res || !res->is_object())
            return std::nullopt;
        std::set<std::string> codes;
        if (const Json* files = field(*res, "files"); files && files->is_array())
            for (const Json& row : *files)
                codes.insert(field_text(row, crv::service_keys::FILE_CODE));
        return codes;
    } catch (const CorVaultError&) {
        return std::nullopt;
    }
}

void CorVaultUploader::_put_part(HttpSession& session, const std::string& server, const HeaderList& base_headers,
                                 std::int64_t part_no, const std::string& upload_id, const std::string& piece,
                                 const Cancelled& cancelled) const
{
    // The server address may already carry a query, in which case the part's parameters are joined
    // to it with "&".
    const std::string url = server + (server.find('?') == std::string::npos ? "?" : "&") +
                            "partNumber=" + std::to_string(part_no) + "&uploadId=" + form_encode(upload_id);
    HeaderList headers = base_headers;
    headers.emplace_back("X-Rc-Part-No", std::to_string(part_no));
    headers.emplace_back("Content-Type", "application/octet-stream");
    bool from_network = false;
    std::string outcome;
    for (int k = 1; k <= 4; ++k) {
        if (cancelled && cancelled())
            throw err(Problem::CANCELLED);
        try {
            const long status = session.send("PUT", url, headers, piece, {15, 300}, cancelled).status;
            if (status == 200)
                return;
            // Reset on each HTTP answer, so the kind of the last failure decides between OFFLINE
            // and FAILED after the loop.
            from_network = false;
            outcome = "HTTP " + std::to_string(status);
            // Server errors, 408 and 429 may pass with time and are tried again; another refusal,
            // 403 for example, would only repeat and ends the loop.
            if (!(status >= 500 || status == 408 || status == 429))
                break;
        } catch (const std::exception& e) {
            // Stopped on the way (the app quits, say): the upload is not completed, so nothing is kept.
            if (cancelled && cancelled())
                throw err(Problem::CANCELLED);
            // Errors that are not about the connection leave at once, without a retry.
            if (!is_transient(e))
                throw;
            from_network = true;
            outcome = dynamic_cast<const TransientError*>(&e) ? e.what() : "OSError";
        }
        // The factor doubles with each failure: with a delay of 1 s the pauses between the four
        // tries are 1, 2 and 4 s. A cancel cuts the pause short.
        _sleep(retry_delay() * static_cast<double>(1 << (k - 1)), cancelled);
    }
    // A cancel during the pause must be reported as such and not as a failed part.
    if (cancelled && cancelled())
        throw err(Problem::CANCELLED);
    const std::string n = std::to_string(part_no);
    if (from_network)
        throw err(Problem::OFFLINE, "part " + n + ": " + outcome,
                  "Part " + n + " of the upload could not be sent. Check your connection and try again.");
    throw err(Problem::FAILED, "part " + n + ": " + outcome,
              "The server did not accept part " + n + " of the upload (" + outcome + ").");
}

// True means enc now holds the file key wrapped for a different public key and a second upload
// makes sense. The encrypted copy stays as it is, since only the wrapping depends on the account's
// key.
bool CorVaultUploader::_rewrap_if_keys_changed(EncryptedFile& enc) const
{
    if (!enc.file_key)
        return false;
    try {
        VaultKeys keys = _vault->load_keys();
        const Json& pub = keys.master_key_public();
        // Null, an empty string and an empty object all count as having no public key.
        if (!keys.enabled() || pub.is_null() || (pub.is_string() && pub.get_ref<const std::string&>().empty()) ||
            (pub.is_object() && pub.empty()))
            return false;
        // With the same key the refusal had another cause, so sending everything again would not
        // help.
        if (cv::PublicKey(enc.public_key_json).same_as(pub))
            return false;
        // Wrapping comes first: if it throws, enc still holds its old wrapped key and the public
        // key that goes with it.
        enc.wrapped_key_hex = keys.public_key().wrap_file_key(*enc.file_key);
        enc.public_key_json = pub;
        return true;
    } catch (const CorVaultError&) {
        // Failures here are swallowed so that the caller reports the server's refusal of the
        // upload, which came first.
        return false;
    } catch (const cv::VaultError&) {
        return false;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

CorVaultUploader::MultipartStart CorVaultUploader::_init_multipart(const std::string& folder_path,
                                                                   const std::string& remote_name) const
{
    Json a = _vault->api(OP_MULTIPART_INIT, {{"folder_path", folder_path}, {"filename", remote_name}});
    const std::string msg = field_text(a, "msg");
    const Json* st = field(a, "status");
    const Json* res = field(a, "result");
    // A named object, because r is a reference and must have something to refer to when the answer
    // has no result map.
    const Json empty = Json::object();
    const Json& r = res && res->is_object() ? *res : empty;
    MultipartStart m;
    m.upload_id = field_text(r, "upload_id");
    const std::string server_raw = field_text(r, "server");
    // Tested before the general case, so that a missing folder gets its own message.
    if (st && st->is_number() && *st == 404)
        throw err(Problem::FAILED, "multipart/init 404", "The destination folder was not found.");
    if (!st || !st->is_number() || *st != 200 || m.upload_id.empty() || server_raw.empty())
        throw err(Problem::FAILED, "multipart/init: " + field_text(a, "status") + " " + msg,
                  msg.empty() ? std::nullopt : std::optional<std::string>("The upload could not be started: " + msg));
    // Checked before the first part is sent, since parts and wrapped key both go to this address.
    m.server = _require_https(server_raw);
    m.sess_id = field_text(r, "sess_id");
    m.object_path = field_text(r, "object_path");
    // The path is built when the answer gives none: "a/b" and "c.bin" give "a/b/c.bin", the top
    // folder just "c.bin". It is filled in before the header test below, so the built path is
    // tested as well.
    if (m.object_path.empty())
        m.object_path = folder_path.empty() ? remote_name : folder_path + "/" + remote_name;
    // Values from the answer go into headers: a line break would add headers of its own.
    if (!header_safe(m.upload_id) || !header_safe(m.sess_id) || !header_safe(m.object_path) || !header_safe(m.server))
        throw err(Problem::FAILED, "multipart/init: unusable answer");
    return m;
}

CorVaultUploader::SentCopy CorVaultUploader::_send_parts(HttpSession& session, const MultipartStart& m,
                                                         const HeaderList& base, const EncryptedFile& enc,
                                                         const Progress& progress, const Cancelled& cancelled) const
{
    const std::int64_t T = enc.encrypted_size;
    std::int64_t P = _part_size;
    // A copy too large for MAX_PARTS parts gets larger ones: the size is divided by 160000,
    // rounded up and multiplied by 16, which gives at most 10000 parts. For 160000000001 bytes
    // this is 16 * 1000001 = 16000016 bytes each.
    if (T > P * MAX_PARTS)
        P = 16 * ((T + 159999) / 160000);

    std::int64_t sent = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(enc.path.c_str(), "rb"), &std::fclose);
    if (!f)
        throw fs::filesystem_error("cannot read the encrypted copy", enc.path,
                                   std::error_code(errno, std::generic_category()));
    cv::Md5 md5;
    std::string piece;
    std::int64_t part = 0;
    while (sent < T || part == 0) {
        if (cancelled && cancelled())
            throw err(Problem::CANCELLED);
        // Set back to the full part size each time, because the previous round shortened it to
        // what was read.
        piece.resize(static_cast<std::size_t>(P));
        const std::size_t n = std::fread(piece.data(), 1, piece.size(), f.get());
        // The end came before the expected size. The loop just stops, and
        // upload_encrypted_multipart notices that the byte counts differ.
        if (n == 0) {
            if (std::ferror(f.get()))
                throw fs::filesystem_error("cannot read the encrypted copy", enc.path,
                                           std::make_error_code(std::errc::io_error));
            break;
        }
        piece.resize(n);
        // An exception leaving a thread's function would end the program, so it is carried over
        // and thrown again on this thread.
        std::exception_ptr hash_failure;
        {
            // The part's MD5 is taken while it is on its way: the network sets the pace, not the hash.
            std::jthread hashing([&] {
                try {
                    md5.update({reinterpret_cast<const std::uint8_t*>(piece.data()), n});
                } catch (...) {
                    hash_failure = std::current_exception();
                }
            });
            // Part numbers start at 1. The hashing thread is joined at the end of this block even
            // when the call throws, so piece and md5 are never touched by both threads after it,
            // and the parts enter the digest in order.
            _put_part(session, m.server, base, ++part, m.upload_id, piece, cancelled);
        }
        if (hash_failure)
            std::rethrow_exception(hash_failure);
        sent += static_cast<std::int64_t>(n);
        if (progress && T > 0)
            progress(std::min(1.0, static_cast<double>(sent) / static_cast<double>(T)));
    }
    return {sent, md5.hex()};
}

// One try only, unlike _put_part. An HTTP refusal is returned as a reply for the caller to judge;
// a broken connection becomes OFFLINE.
HttpSession::Reply CorVaultUploader::_complete(HttpSession& session, const std::string& server, const HeaderList& post,
                                               const Cancelled& cancelled) const
{
    try {
        return session.send("POST", server, post, std::string(), {15, 120}, cancelled);
    } catch (const std::exception& e) {
        // The key and the completion go in one call: dropped on the way, the file is there whole or not at all.
        if (cancelled && cancelled())
            throw err(Problem::CANCELLED);
        if (!is_transient(e))
            throw;
        throw err(Problem::OFFLINE,
                  "completing call: " + std::string(dynamic_cast<const TransientError*>(&e) ? e.what() : "OSError"));
    }
}

UploadResult CorVaultUploader::upload_encrypted_multipart(EncryptedFile& enc, const std::string& folder_path_in,
                                                          const std::string& remote_name, const Progress& progress,
                                                          const Cancelled& cancelled, bool look_up, bool check_source,
                                                          bool _retry_key)
{
    const std::string folder_path = _norm_path(folder_path_in);
    UploadResult result;
    result.mode = "device";
    result.name = remote_name;
    result.plain_size = enc.plain_size;
    result.encrypted_size = enc.encrypted_size;
    // Must come before the upload starts, so that the new file cannot be among the codes already
    // known.
    if (look_up)
        result.before_codes = _codes_in_folder(folder_path);

    const MultipartStart m = _init_multipart(folder_path, remote_name);
    result.object_path = m.object_path;
    HeaderList base{{"X-Rc-Upload-Id", m.upload_id},
                    {"X-Sess-Id", m.sess_id},
                    {"X-Object-Path", m.object_path},
                    {"User-Agent", VAULT_USER_AGENT}};
    HttpSession session;
    const SentCopy sent = _send_parts(session, m, base, enc, progress, cancelled);
    // Catches a copy that was cut short or extended since it was encrypted; the upload is then
    // left without its completing call.
    if (sent.bytes != enc.encrypted_size)
        throw err(Problem::FAILED, "the encrypted copy changed on disk");
    enc.md5_hex = sent.md5_hex;
    // The last look at the source before the completing call, since sending the parts may take
    // long enough for someone to edit it.
    if (check_source && source_changed(enc))
        throw err(Problem::SOURCE_CHANGED);
    if (cancelled && cancelled())
        throw err(Problem::CANCELLED);

    HeaderList post = base;
    // The wrapped key goes with the completing call only. That is why a new wrapping can matter
    // after a refusal.
    post.emplace_back("X-File-Key", enc.wrapped_key_hex);
    const HttpSession::Reply reply = _complete(session, m.server, post, cancelled);
    if (reply.status == 200 || reply.status == 201 || reply.status == 202) {
        result.uploaded = true;
        if (progress)
            progress(1.0);
        return result;
    }
    const std::string text = _server_text(reply.body);
    // Any refusal may stem from keys changed during the upload. The repeat starts over with a new
    // upload id and passes false for _retry_key, so there is one repeat at most.
    if (_retry_key && _rewrap_if_keys_changed(enc)) {
        UploadResult again =
            upload_encrypted_multipart(enc, folder_path, remote_name, progress, cancelled, false, check_source, false);
        // The repeat did not look up the folder, so it gets the codes taken before the first try.
        again.before_codes = result.before_codes;
        return again;
    }
    throw err(Problem::FAILED, "complete: HTTP " + std::to_string(reply.status),
              text.empty() ? std::string("The server did not accept the upload.")
                           : "The server did not accept the upload: " + text);
}

// ---- one upload with the read-back ----

std::optional<Json> CorVaultUploader::find_uploaded(const UploadResult& result, const std::string& folder_path_in,
                                                    double wait_seconds, const Cancelled& cancelled) const
{
    using Clock = std::chrono::steady_clock;
    // A wait of zero or less still allows one look at the listing, because the deadline is tested
    // after it.
    const auto deadline = Clock::now() + std::chrono::duration<double>(std::max(0.0, wait_seconds));
    const std::string folder_path = _norm_path(folder_path_in);
    // Without the codes taken before, an old row could pass for the new one.
    if (!result.before_codes)
        return std::nullopt;
    for (;;) {
        Json a;
        try {
            a = _vault->api(OP_FOLDER_LIST, {{"folder_path", folder_path}, {"page", "1"}, {"per_page", "1000"}});
        } catch (const CorVaultError&) {
            // A failed listing is treated as one without rows, so a short outage only costs one
            // round of the wait.
            a = Json::object();
        }
        const Json* st = field(a, "status");
        const Json* res = field(a, "result");
        // A row is taken as the new file if its code was not there before and its name matches;
        // the name alone could point to an older file.
        if (st && st->is_number() && *st == 200 && res && res->is_object())
            if (const Json* files = field(*res, "files"); files && files->is_array())
                for (const Json& row : *files)
                    if (!result.before_codes->count(field_text(row, crv::service_keys::FILE_CODE)) &&
                        _same_name(field_text(row, "name"), result.name))
                        return row;
        const auto now = Clock::now();
        // A stop ends the wait: the file is up, only its check is left ("pending").
        if (now >= deadline || (cancelled && cancelled()))
            return std::nullopt;
        // The pause never goes past the deadline: with 2 s left and an interval of 5 s it lasts 2
        // s, and then one more look follows.
        _sleep(std::min(_poll_interval, std::chrono::duration<double>(deadline - now).count()), cancelled);
    }
}

std::string CorVaultUploader::self_check(const Json& row, const EncryptedFile& enc)
{
    Json info{{"file_key", field_text(row, "file_key")}};
    // The size is added only when the row gives a usable number, so the check is not handed an
    // invented one.
    if (auto size = _truthy_int(field(row, "size")))
        info["size"] = *size;
    std::string code(cv::self_check(info, enc.wrapped_key_hex, enc.encrypted_size));
    // Only a passed check is remembered; any other result leaves _checked as it was.
    if (code == cv::OK)
        _checked = true;
    return code;
}

void CorVaultUploader::server_cannot_take_encrypted_uploads(const std::string& file_code)
{
    // Set before the removal is tried, so further encrypted uploads are held back even if the
    // service cannot be reached.
    _stopped = true;
    try {
        _vault->api(OP_FILE_REMOVE, {{crv::service_keys::FILE_CODE, file_code}});
    } catch (const CorVaultError&) {
    }
}

UploadResult CorVaultUploader::upload_file(const fs::path& src, const std::string& folder_path,
                                           const std::string& remote_name, bool in_vault, const UploadOptions& o)
{
    const std::string name = !remote_name.empty() ? remote_name : src.filename().string();
    UploadPlan plan = plan_upload(o.keys, in_vault);
    if (auto p = upload_problem(plan))
        throw *p;
    // For "server" and "plain" nothing has been sent: the result only tells the caller which way
    // the file has to go.
    if (upload_mode(plan) != std::optional<std::string>("device")) {
        UploadResult r;
        r.mode = upload_mode(plan).value_or("plain");
        r.name = name;
        return r;
    }
    EncryptedFile enc;
    // Declared before the encryption and pointing at enc, so each way out from here, by return or
    // by exception, wipes the key and removes the copy.
    struct Discard {
        EncryptedFile* e;
        ~Discard() { discard(e); }
    } discard_at_end{&enc};
    if (o.on_phase)
        o.on_phase("encrypting");
    enc = encrypt_file_to_temp(src, *plan.keys, o.progress, o.cancelled);
    // Settled before the upload, because the check needs the folder's codes from before it.
    const bool check = needs_self_check() || o.force_check;
    if (o.on_phase)
        o.on_phase("uploading");
    UploadResult result = upload_encrypted_multipart(enc, folder_path, name, o.progress, o.cancelled, check);
    if (!check)
        return result;
    if (o.on_phase)
        o.on_phase("checking");
    // The time allowed grows with the file: 30 s plus 1 s for each 5 MiB. A copy of 1 GiB gets 30
    // + 204.8 = 234.8 s, and the cap of 900 s is reached at about 4.56 GB.
    double wait =
        o.check_wait_seconds ? *o.check_wait_seconds : 30.0 + static_cast<double>(enc.encrypted_size) / 5242880.0;
    wait = std::min(wait, 900.0);
    auto row = find_uploaded(result, folder_path, wait, o.cancelled);
    if (!row) {
        // Not finding the row in time is no failure: the upload itself was accepted, so the result
        // is returned with the check left open.
        result.self_check = "pending";
        return result;
    }
    result.file_code = field_text(*row, crv::service_keys::FILE_CODE);
    result.self_check = self_check(*row, enc);
    if (*result.self_check == cv::OK)
        return result;
    // The listed key or size does not match what was sent, so the file is removed from the service
    // and device encryption stops before the error is raised.
    server_cannot_take_encrypted_uploads(*result.file_code);
    throw err(Problem::SERVER_CANNOT, "self-check: " + *result.self_check);
}

}  // namespace cor_vault
