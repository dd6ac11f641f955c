/*
 * Seeds a demo account in a local storage folder and keeps the fake service's answers in step with
 * that folder. The constructor makes keys, starts the fixtures, writes sample files, registers the
 * tree with the fixtures and then wraps the service's handlers. From there changes run both ways:
 * a request that deletes, moves, copies or renames also changes the disk, and a folder listing
 * first takes in what changed on the disk. _path_of_code ties a file code to its path, _served
 * holds the size and time last served, and the wrapped handlers use both under _storage_mutex.
 */
#include "support/fake_service/fake_demo.h"

#include "corvane_vault/cipher.h"
#include "corvane_vault/detail/ossl.h"
#include "corvane_vault/keys.h"
#include "support/rsa_jwk.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace crvtest {

namespace fs = std::filesystem;
using corvane_vault::Bytes;

namespace {

// A file that cannot be opened reads as an empty string, without an error.
std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders and replaces old content. Unlike read_all it throws when the stream has
// failed.
void write_all(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

// Keeps a file that is already there, so a sample file changed by a user or by rclone survives the
// next start on the same storage folder.
void write_if_absent(const fs::path& p, const std::string& bytes)
{
    if (!fs::exists(p))
        write_all(p, bytes);
}

std::string hex(const Bytes& b)
{
    return corvane_vault::detail::hex_lower(b);
}

Bytes random_bytes(std::size_t n)
{
    Bytes b(n);
    // RAND_bytes returns 1 only on success; with any other result the buffer must not be used as a
    // key, salt or nonce.
    if (RAND_bytes(b.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");
    return b;
}

// A fresh account key pair as JWKs: (public, private).
std::pair<Json, Json> new_account_key()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("RSA key generation failed");
    return rsa_jwks(key.get());
}

// The private JWK wrapped as the service keeps a version-2 key: AES-256-GCM under
// PBKDF2-HMAC-SHA256 of the master key, "V2:" and hex of nonce, cipher text and tag.
std::string v2_wrap(const std::string& plain, const std::string& master_key, const Bytes& salt)
{
    // 32 bytes is the key size of AES-256. The salt is not part of the result, so the caller has
    // to publish it beside the wrapped key, as the constructor does in master_key_wrap_salt.
    Bytes key(32);
    if (PKCS5_PBKDF2_HMAC(master_key.data(), static_cast<int>(master_key.size()), salt.data(),
                          static_cast<int>(salt.size()), corvane_vault::V2_ITERATIONS, EVP_sha256(), 32,
                          key.data()) != 1)
        throw std::runtime_error("key derivation failed");
    // GCM must not see the same nonce twice under one key, so each wrap draws its own.
    const Bytes nonce = random_bytes(12);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes ct(plain.size() + 16), tag(16);
    int len = 0, tmp = 0;
    const auto* aad = reinterpret_cast<const unsigned char*>(corvane_vault::V2_AAD.data());
    // The order is fixed: key and nonce, additional data (the null output marks it as such), text,
    // final call, and only then the tag. The additional data is authenticated but not stored, so
    // unwrapping needs the same V2_AAD.
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &tmp, aad, static_cast<int>(corvane_vault::V2_AAD.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), ct.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), ct.data() + len, &tmp) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    if (!ok)
        throw std::runtime_error("key wrap failed");
    // GCM output is as long as its input and the final call adds nothing, so this cuts off the 16
    // spare bytes.
    ct.resize(static_cast<std::size_t>(len));
    // 100 bytes of text give 12 + 100 + 16 = 128 bytes, hence 256 hex digits after the prefix.
    Bytes blob = nonce;
    blob.insert(blob.end(), ct.begin(), ct.end());
    blob.insert(blob.end(), tag.begin(), tag.end());
    return std::string(corvane_vault::V2_PREFIX) + hex(blob);
}

// Six groups of four letters and digits that cannot be mistaken for one another.
std::string new_master_key()
{
    // Exactly 32 symbols, without I, O, 0 and 1. As 256 is a multiple of 32, the remainder below
    // picks each symbol with the same chance; the 32 there must follow the length of this list.
    static const char abc[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const Bytes r = random_bytes(24);
    std::string key;
    // A dash goes before positions 4, 8, 12, 16 and 20, so 24 symbols and 5 dashes make 29
    // characters.
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i && i % 4 == 0)
            key += '-';
        key += abc[r[i] % 32];
    }
    return key;
}

// Returns the cipher text and puts the file's wrapped key, as hex, in *wrapped. What finish()
// returns belongs to the cipher text and has to be appended; *wrapped is empty if the encryptor
// has no key to give.
std::string encrypt_for(const corvane_vault::PublicKey& pub, const std::string& plain, std::string* wrapped)
{
    corvane_vault::FileEncryptor enc(pub);
    const auto* p = reinterpret_cast<const std::uint8_t*>(plain.data());
    Bytes out = enc.update(corvane_vault::ByteView(p, plain.size()));
    const Bytes last = enc.finish();
    out.insert(out.end(), last.begin(), last.end());
    *wrapped = enc.wrapped_key_hex().value_or("");
    return std::string(out.begin(), out.end());
}

// A one-page PDF with a title and a few lines of text.
std::string small_pdf(const std::string& title, const std::vector<std::string>& lines)
{
    std::ostringstream text;
    // Title and lines go between the brackets unescaped, so they must hold no backslash or
    // unbalanced bracket. Td counts from the start of the current line: the title sits at height
    // 720, the first line at 696, the second at 672.
    text << "BT /F1 22 Tf 72 720 Td (" << title << ") Tj /F1 12 Tf";
    for (const auto& l : lines)
        text << " 0 -24 Td (" << l << ") Tj";
    text << " ET";
    const std::string stream = text.str();
    // The place in this list fixes the object number, place + 1: the page refers to 4 for the
    // stream and 5 for the font, so a reordering must change those references. Length counts the
    // stream's own bytes, not the line ends around it.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        ">> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The table at the end needs the byte position where each object starts, so it is noted
        // before the object is appended.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // One entry more than there are objects, as entry 0 heads the list of free ones: 5 objects
    // make a table of 6.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        // PDF readers find an entry by its position, so each must be exactly 20 bytes: 10 digits,
        // space, 5 digits, space, n, space, line feed. The closing zero byte makes 21, which fits.
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The modification time in UTC, in the form 2025-03-14 10:20:00. A file whose state cannot be read
// gets the present time.
std::string uploaded_of(const fs::path& p)
{
    struct stat st {};
    std::time_t t = ::stat(p.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// of a UTF-8 name can have. Photo.JPG gives .jpg; a name without an extension gives an empty
// string.
std::string lower_extension(const fs::path& p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool is_picture(const fs::path& p)
{
    const std::string ext = lower_extension(p);
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

// The kind of file the account page counts it as.
std::string kind_of(const fs::path& p)
{
    const std::string ext = lower_extension(p);
    // The kinds become part of the _usage keys in serve_file, such as total_photo and
    // total_size_photo, so a new kind here makes new keys there.
    static const std::map<std::string, std::string> kinds = {
        {".jpg", "photo"},    {".jpeg", "photo"},  {".png", "photo"},    {".gif", "photo"},     {".mp4", "video"},
        {".mov", "video"},    {".mkv", "video"},   {".mp3", "music"},    {".m4a", "music"},     {".flac", "music"},
        {".txt", "document"}, {".md", "document"}, {".pdf", "document"}, {".docx", "document"}, {".xlsx", "document"},
        {".csv", "document"}, {".dmg", "app"},     {".exe", "app"},      {".apk", "app"}};
    const auto it = kinds.find(ext);
    return it == kinds.end() ? "other" : it->second;
}

// Without the test a name at the top level would get a leading slash and no longer match the paths
// kept in _served.
std::string join(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "/" + name;
}

// The comparison includes the slash, so a folder whose name merely begins with the Vault folder's
// name is not taken for it.
bool in_vault_folder(const std::string& rel)
{
    const std::string vault = FakeDemo::kVaultFolder;
    return rel == vault || rel.rfind(vault + "/", 0) == 0;
}

// The entries of `dir` in the order of their names; none when it cannot be read.
std::vector<fs::directory_entry> entries_by_name(const fs::path& dir)
{
    std::error_code ec;
    // With an error code the iterator does not throw but equals the end, which gives the empty
    // list. Directory order is unspecified; sorting gives the same tree the same folder numbers at
    // each start.
    std::vector<fs::directory_entry> entries(fs::directory_iterator(dir, ec), {});
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

// The service reports its own result inside the body, so HTTP 200 alone is not enough. Parsing
// runs without exceptions: a body that is no JSON is simply not an object and counts as a failure.
bool answered_ok(const HttpResponse& answer)
{
    const Json body = Json::parse(answer.body, nullptr, false);
    return answer.status == 200 && body.is_object() && body.value("status", 0) == 200;
}

// The bodies of versions 1 to 3 of kVersionedFile. write_fixed_files makes the fourth, current one
// from the last of these and one more line, and serve_file counts on exactly three here.
const char* const kPlanVersions[] = {
    "Plan\n- pick a name\n",
    "Plan\n- pick a name\n- draw the logo\n",
    "Plan\n- pick a name: Corvane\n- draw the logo\n- book the venue\n",
};

}  // namespace

FakeDemo::FakeDemo(FakeService& service, const fs::path& storage) : _service(service), _storage(storage)
{
    // Kept with its dashes; the wrap below uses the normalised form of it, so the two must not be
    // swapped.
    _vault_key = new_master_key();
    const auto [pub, priv] = new_account_key();
    const Bytes salt = random_bytes(16);
    _keys = Json{{"enabled", true},
                 {"key_version", 2},
                 {"master_key_public", pub.dump()},
                 {"master_key_wrapped", v2_wrap(priv.dump(), corvane_vault::normalize_master_key(_vault_key, 2), salt)},
                 {"master_key_wrap_salt", hex(salt)},
                 {"unlock_minutes", 60},
                 {"device_upload", true}};
    // The Vault fixture keeps the bytes and serves direct links; the drive, made after it,
    // answers the listings in the service's paging for the file page and the Vault alike.
    _vault = std::make_unique<FakeVault>(service, _keys);
    _drive = std::make_unique<FakeDrive>(service, true);
    _versions = std::make_unique<FakeVersions>(service);
    // A restored version is what the storage folder, and so rclone, holds from then on.
    _versions->on_restore([this](const std::string& path, const std::string& restored) {
        // The old bytes are read before the write, as they are the return value. The next listing
        // of the folder notices the new size or time through refresh_file.
        const fs::path file = _storage / fs::u8path(path);
        const std::string before = read_all(file);
        write_all(file, restored);
        return before;
    });
    // Version settings of the account, so the versions dialog has them; a save keeps what it sends.
    auto settings = std::make_shared<std::pair<std::mutex, Json>>();
    // The handler's lambda shares ownership, so the settings live as long as the handler, and the
    // mutex beside them covers requests served at the same time.
    settings->second = Json{{"available", 1},    {"on", 1},     {"keep", 10},
                            {"days", 30},        {"max_mb", 0}, {"channels", {"web", "desktop", "rclone"}},
                            {"used_bytes", 2048}};
    service.on_authed("account/versions", [settings](FakeService&, const RecordedRequest& r, const std::string&) {
        std::lock_guard lock(settings->first);
        Json& v = settings->second;
        // An absent parameter leaves its setting alone. Text that is no number is read as 0.
        for (const char* key : {"on", "keep", "days"})
            if (r.has_param(key))
                v[key] = std::atoll(r.param(key).c_str());
        // A lone dash means no channels and gives an empty list, while an absent parameter keeps
        // the old list. "web,rclone" becomes two entries.
        if (r.has_param("channels")) {
            Json chosen = Json::array();
            std::stringstream list(r.param("channels") == "-" ? "" : r.param("channels"));
            for (std::string key; std::getline(list, key, ',');)
                chosen.push_back(key);
            v["channels"] = chosen;
        }
        return FakeService::api(200, "OK", v);
    });

    // The order matters: serve_tree publishes only what is already on the disk, and follow_storage
    // comes last because it wraps handlers that must exist by then and compares the disk with the
    // tree just registered.
    fs::create_directories(_storage);
    write_fixed_files();
    serve_tree(_storage, "");
    follow_storage();
}

// Each present handler is fetched before on() puts the wrapper in its place, and is captured by
// value so the wrapper can call it. Run this once only: a second run would wrap the wrappers and
// repeat each change on the disk.
void FakeDemo::follow_storage()
{
    const auto list = _service.handler("folder/list");
    _service.on("folder/list", [this, list](FakeService& s, const RecordedRequest& r) {
        {
            // The disk is compared first, so the answer already holds what rclone has just
            // written. The lock is given back before the listing itself runs.
            std::lock_guard lock(_storage_mutex);
            take_new_entries(trim_slashes(r.param("folder_path")));
        }
        return list(s, r);
    });
    // A deletion moves the bytes into a trash folder beside the storage folder, out of
    // rclone's sight; a restore moves them back, a removal for good deletes them.
    const auto trash_of = [this](const std::string& path) {
        return fs::path(_storage.string() + ".trash") / fs::u8path(path);
    };
    // The target is cleared first, since a rename onto a folder that is not empty fails. Errors
    // are dropped here, as the service's answer is already made when this is called.
    const auto move = [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        fs::remove_all(to, ec);
        fs::rename(from, to, ec);
    };
    const auto remove = _service.handler("file/delete");
    _service.on("file/delete", [this, remove, trash_of, move](FakeService& s, const RecordedRequest& r) {
        // The disk follows only a successful answer. The code stays in _path_of_code, so a later
        // file/remove that names it still finds the path in the trash.
        const HttpResponse answer = remove(s, r);
        std::lock_guard lock(_storage_mutex);
        const auto it = _path_of_code.find(r.param("file_code"));
        if (answered_ok(answer) && it != _path_of_code.end())
            move(_storage / fs::u8path(it->second), trash_of(it->second));
        return answer;
    });
    // Restoring a folder and restoring a file differ only in the operation's name and in the
    // parameter that carries the path.
    for (const bool folder : {true, false}) {
        const std::string op = folder ? "folder/restore" : "file/restore";
        const auto restore = _service.handler(op);
        _service.on(op, [this, restore, trash_of, move, folder](FakeService& s, const RecordedRequest& r) {
            const HttpResponse answer = restore(s, r);
            const std::string path = trim_slashes(r.param(folder ? "folder_path" : "file_path"));
            std::lock_guard lock(_storage_mutex);
            // move clears its target before the rename, so without the check for a trashed copy a
            // restore could wipe what is in the storage folder and bring nothing back.
            if (answered_ok(answer) && fs::exists(trash_of(path)))
                move(trash_of(path), _storage / fs::u8path(path));
            return answer;
        });
    }
    const auto delete_folder = _service.handler("folder/delete");
    _service.on("folder/delete", [this, delete_folder, trash_of, move](FakeService& s, const RecordedRequest& r) {
        const HttpResponse answer = delete_folder(s, r);
        const std::string path = trim_slashes(r.param("folder_path"));
        std::lock_guard lock(_storage_mutex);
        std::error_code ec;
        // An empty path would stand for the whole storage folder, or the whole trash, in the calls
        // below.
        if (!answered_ok(answer) || path.empty())
            return answer;
        // With remove=1 only the trashed copy is deleted; otherwise the folder goes from the
        // storage into the trash.
        if (r.param("remove") == "1")
            fs::remove_all(trash_of(path), ec);
        else
            move(_storage / fs::u8path(path), trash_of(path));
        return answer;
    });
    const auto remove_file = _service.handler("file/remove");
    _service.on("file/remove", [this, remove_file, trash_of](FakeService& s, const RecordedRequest& r) {
        std::lock_guard lock(_storage_mutex);
        std::string path = trim_slashes(r.param("file_path"));
        // A known code overrides file_path, the same precedence as in path_of.
        if (const auto it = _path_of_code.find(r.param("file_code")); it != _path_of_code.end())
            path = it->second;
        const HttpResponse answer = remove_file(s, r);
        std::error_code ec;
        if (answered_ok(answer) && !path.empty())
            fs::remove(trash_of(path), ec);
        return answer;
    });
    // A file moved or copied by the service lands on the disk too, where rclone sees it.
    const auto set_folder = _service.handler("file/set_folder");
    _service.on("file/set_folder", [this, set_folder](FakeService& s, const RecordedRequest& r) {
        // Held from the lookup to the last update, so that a listing cannot compare disk and
        // entries halfway through the move and take the file for a new or a vanished one.
        std::lock_guard lock(_storage_mutex);
        const std::string from = path_of(r);
        const HttpResponse answer = set_folder(s, r);
        if (!answered_ok(answer) || from.empty())
            return answer;
        // Documents/Plan.txt with the destination Projects gives Projects/Plan.txt; an empty
        // destination gives Plan.txt at the top level.
        const std::string to =
            join(trim_slashes(r.param("destination_folder_path")), fs::path(from).filename().string());
        std::error_code ec;
        fs::create_directories((_storage / fs::u8path(to)).parent_path(), ec);
        fs::rename(_storage / fs::u8path(from), _storage / fs::u8path(to), ec);
        _vault->move_file(from, to);
        // The file keeps its code and only the path behind it changes, so links and later requests
        // by code go on working.
        for (auto& [code, path] : _path_of_code)
            if (path == from)
                path = to;
        // The record moves along, because refresh_file passes over a file that has none and would
        // miss its later changes.
        if (const auto seen = _served.find(from); seen != _served.end()) {
            _served[to] = seen->second;
            _served.erase(from);
        }
        return answer;
    });
    const auto clone = _service.handler("file/clone");
    _service.on("file/clone", [this, clone](FakeService& s, const RecordedRequest& r) {
        std::lock_guard lock(_storage_mutex);
        const std::string from = path_of(r);
        const HttpResponse answer = clone(s, r);
        if (!answered_ok(answer) || from.empty())
            return answer;
        const std::string folder = trim_slashes(r.param("destination_folder_path"));
        const std::string name = fs::path(from).filename().string();
        const std::string to = join(folder, name);
        std::error_code ec;
        // The bytes are copied as they are, so the copy of an encrypted file needs the same
        // wrapped key as its source, which is handed to the Vault fixture below.
        fs::copy_file(_storage / fs::u8path(from), _storage / fs::u8path(to), fs::copy_options::overwrite_existing, ec);
        // The copy's own code, so its direct link reads its own bytes.
        _vault->add_file(to, read_all(_storage / fs::u8path(to)), _vault->file_key(from));
        const std::string code = _vault->code(to);
        // The listing and the code map get the new code together; otherwise a request with the
        // code from the listing would not lead path_of to the copy.
        _drive->update_file(folder, name, Json{{"file_code", code}, {"link", _service.site_root() + "/d/" + code}});
        _path_of_code[code] = to;
        // Vault files get no record, since take_new_entries leaves that folder alone.
        if (!in_vault_folder(folder))
            _served[to] = {fs::file_size(_storage / fs::u8path(to), ec),
                           fs::last_write_time(_storage / fs::u8path(to), ec)};
        return answer;
    });
    // A finished Vault upload is a file of its folder on the disk, listed with its wrapped key.
    _vault->keep_uploads_in(fs::path(_storage.string() + ".uploads"),
                            [this](const std::string& path, const std::string& code, const std::string& key,
                                   const fs::path& part) { vault_upload_done(path, code, key, part); });
    const auto rename = _service.handler("file/rename");
    _service.on("file/rename", [this, rename](FakeService& s, const RecordedRequest& r) {
        const HttpResponse answer = rename(s, r);
        if (!answered_ok(answer))
            return answer;
        std::lock_guard lock(_storage_mutex);
        const std::string from = trim_slashes(r.param("file_path"));
        // Documents/Plan.txt renamed to Notes.txt becomes Documents/Notes.txt; a path without a
        // slash has no folder part and becomes the bare new name.
        const auto cut = from.rfind('/');
        const std::string to = join(cut == std::string::npos ? "" : from.substr(0, cut), r.param("name"));
        std::error_code ec;
        fs::rename(_storage / from, _storage / to, ec);
        for (auto& [code, path] : _path_of_code)
            if (path == from)
                path = to;
        return answer;
    });
}

// Reads _path_of_code, so the caller must hold _storage_mutex. The result is empty when the code
// is unknown and no file_path was sent, and callers then leave the disk alone.
std::string FakeDemo::path_of(const RecordedRequest& r) const
{
    if (const auto it = _path_of_code.find(r.param("file_code")); it != _path_of_code.end())
        return it->second;
    return trim_slashes(r.param("file_path"));
}

void FakeDemo::vault_upload_done(const std::string& path, const std::string& code, const std::string& key,
                                 const fs::path& part)
{
    std::lock_guard lock(_storage_mutex);
    const fs::path file = _storage / fs::u8path(path);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // A rename fails when the two paths lie on different file systems; the copy below then does
    // the work, with the error cleared first.
    fs::rename(part, file, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(part, file, fs::copy_options::overwrite_existing, ec);
    }
    const std::string rel = fs::path(path).parent_path().string();
    const std::string name = file.filename().string();
    // The size is that of the encrypted bytes on the disk, passed as text like in serve_file.
    Json entry = {{"name", name},
                  {"file_code", code},
                  {"size", std::to_string(fs::file_size(file, ec))},
                  {"uploaded", uploaded_of(file)},
                  {"link", _service.site_root() + "/d/" + code},
                  {"public", 1},
                  {"only_me", 1},
                  {"file_key", key}};
    // An upload under a name already there replaces that file.
    _drive->remove_entry(rel, name);
    _drive->add_file(rel, entry);
    _path_of_code[code] = path;
}

void FakeDemo::take_new_entries(const std::string& rel)
{
    // Vault files come encrypted through the Vault's own uploads; only plain folders are followed.
    if (in_vault_folder(rel))
        return;
    const Json known = _drive->folder(rel);
    // For a folder the drive does not know, or one without entries, this set stays empty and each
    // visible entry on the disk counts as new.
    std::set<std::string> names;
    for (const char* kind : {"folders", "files"})
        if (known.is_object() && known.contains(kind))
            for (const Json& e : known[kind])
                names.insert(e.value("name", std::string()));
    std::set<std::string> on_disk;
    // Only this one level is read. A folder found here is added without its contents, which come
    // in when that folder is listed itself.
    for (const auto& e : entries_by_name(rel.empty() ? _storage : _storage / rel)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        on_disk.insert(name);
        // A known file may have new content; a known folder needs nothing at this level.
        if (names.count(name)) {
            if (e.is_regular_file())
                refresh_file(e.path(), rel);
            continue;
        }
        if (e.is_directory()) {
            _drive->add_folder(rel, folder_entry(name));
            _vault->add_folder(join(rel, name), false);
        } else if (e.is_regular_file()) {
            _drive->add_file(rel, serve_file(e.path(), rel));
        }
    }
    // What rclone moved or deleted away is gone from the listing too.
    std::error_code ec;
    // A folder that is not on the disk also yields no entries, and without this test each name in
    // its listing would be dropped.
    if (fs::is_directory(rel.empty() ? _storage : _storage / rel, ec))
        for (const std::string& name : names)
            if (!on_disk.count(name))
                _drive->remove_entry(rel, name);
}

// Compares size and modification time with the pair last served, and reads the file only when one
// of them differs. A file without a record is left as it is.
void FakeDemo::refresh_file(const fs::path& file, const std::string& rel)
{
    const std::string path = join(rel, file.filename().string());
    std::error_code ec;
    const auto state = std::make_pair(fs::file_size(file, ec), fs::last_write_time(file, ec));
    const auto seen = _served.find(path);
    if (ec || seen == _served.end() || seen->second == state)
        return;
    // Noted before the bytes are read, so that a write arriving during the read shows up as a
    // further change at the next listing.
    seen->second = state;
    const std::string bytes = read_all(file);
    _vault->replace_bytes(path, bytes);
    Json fields = {{"size", std::to_string(bytes.size())}, {"uploaded", uploaded_of(file)}};
    // A number above 0 means the path has a version history; other files get no version fields.
    if (const long long now = _versions->current(path); now > 0) {
        fields["version_no"] = now;
        fields["versions"] = _versions->codes(path).size();
    }
    _drive->update_file(rel, file.filename().string(), fields);
}

void FakeDemo::write_fixed_files()
{
    const fs::path& s = _storage;
    write_if_absent(s / "Documents/Welcome.txt",
                    "Welcome to CorvaneSync.\n\nThis account is a demo served on this computer only.\n"
                    "Browse the folders, preview the pictures, play the song and the video,\n"
                    "open the versions of Documents/Plan.txt, and unlock the Vault with the key\n"
                    "printed in the terminal.\n");
    write_if_absent(s / "Documents/Guide.pdf",
                    small_pdf("CorvaneSync demo guide",
                              {"Files: browse, rename, move and share.", "Sync: back up a folder of this computer.",
                               "Vault: files encrypted on the device."}));
    write_if_absent(s / kVersionedFile, std::string(kPlanVersions[2]) + "- send the invitations\n");
    static const char* const quarters[] = {"Q1", "Q2", "Q3", "Q4"};
    for (const char* q : quarters)
        write_if_absent(s / "Documents/Reports/2025" / q / (std::string("Report ") + q + ".txt"),
                        std::string("Quarterly report ") + q + " 2025\nRevenue: steady.\n");
    write_if_absent(s / "Projects/Website/Design/Drafts/Old/First sketch.txt", "The very first sketch, kept.\n");
    write_if_absent(s / "Projects/Website/Design/Drafts/Layout.txt", "Header, three columns, footer.\n");
    write_if_absent(s / "Projects/Website/README.txt", "The web site of the demo project.\n");
    // 12 folders of 25 files make 300. The text follows from the date alone: the first line for
    // January 1 reads 2025-01-01 00:00 backup finished, 32 files, from 1 * 31 + 1 + 0.
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= 25; ++day) {
            char folder[32], name[32];
            std::snprintf(folder, sizeof folder, "2025-%02d", month);
            std::snprintf(name, sizeof name, "day-%02d.log", day);
            std::ostringstream body;
            for (int line = 0; line < 4; ++line)
                body << folder << "-" << (day < 10 ? "0" : "") << day << " 0" << line << ":00 backup finished, "
                     << (month * 31 + day + line) % 97 << " files\n";
            write_if_absent(s / "Archive/Logs" / folder / name, body.str());
        }
    write_if_absent(s / kSharedFolder / "Agenda.txt", "Team meeting\n1. Demo\n2. Questions\n");
    // The Vault is written anew at every seeding: its files are encrypted under this run's key.
    const fs::path vault = s / kVaultFolder;
    std::error_code ec;
    // serve_file encrypts these files in place, so leftovers from an earlier run would be
    // encrypted a second time. Files uploaded to the Vault in that run go too.
    fs::remove_all(vault, ec);
    fs::create_directories(vault / "Tax/2025");
    write_all(vault / "Secret notes.txt", "Only this account can read these notes.\n");
    write_all(vault / "Tax/2025/Return summary.txt", "Tax return 2025: filed.\n");
    // Pictures are not made here, only borrowed if the folder holds some. After sorting, the first
    // goes into the Vault and the second into the shared folder; with one picture only the Vault
    // gets a copy.
    const fs::path pictures = s / "Pictures";
    if (fs::is_directory(pictures)) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(pictures))
            if (e.is_regular_file() && is_picture(e.path()))
                found.push_back(e.path());
        std::sort(found.begin(), found.end());
        if (!found.empty())
            write_all(vault / ("Passport scan" + found.front().extension().string()), read_all(found.front()));
        if (found.size() > 1)
            write_if_absent(s / kSharedFolder / ("Team photo" + found[1].extension().string()), read_all(found[1]));
    }
}

// Goes depth first and registers a folder before its contents. dir is the place on the disk, rel
// the same place as the service names it, empty at the top.
void FakeDemo::serve_tree(const fs::path& dir, const std::string& rel)
{
    for (const auto& e : entries_by_name(dir)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        const std::string path = join(rel, name);
        if (e.is_directory()) {
            Json folder = folder_entry(name);
            if (path == kVaultFolder)
                folder["fld_vault"] = 1;
            if (path == kSharedFolder) {
                folder["fld_public"] = 1;
                folder["public"] = 1;
                folder["shared_with"] = 3;
                // In seconds: 5 days are 432000.
                folder["link_expires_in"] = 5 * 24 * 3600;
                folder["fld_color"] = "#2f9e6e";
            }
            _drive->add_folder(rel, folder);
            // The second argument is true only for the Vault's top folder, not for the folders
            // inside it.
            _vault->add_folder(path, path == kVaultFolder);
            serve_tree(e.path(), path);
            continue;
        }
        if (!e.is_regular_file())
            continue;
        _drive->add_file(rel, serve_file(e.path(), rel));
    }
}

// The counter runs on through seeding and later listings, so numbers do not repeat: the first
// folder gets id 101 and token demo1.
Json FakeDemo::folder_entry(const std::string& name)
{
    ++_folders;
    return Json{{"name", name}, {"fld_id", 100 + _folders}, {"fld_token", "demo" + std::to_string(_folders)}};
}

// Registers a file's bytes and code and returns its listing entry, which the caller still has to
// add to the drive. Call it once for a file: each call adds to the usage totals and encrypts a
// Vault file on the disk.
Json FakeDemo::serve_file(const fs::path& file, const std::string& rel)
{
    const bool in_vault = in_vault_folder(rel);
    const std::string name = file.filename().string();
    const std::string path = join(rel, name);
    ++_files;
    std::string bytes = read_all(file);
    std::string wrapped;
    if (in_vault) {
        // Stored as the service keeps a Vault file: encrypted, with its key wrapped for the account.
        const corvane_vault::PublicKey pub(_keys["master_key_public"]);
        bytes = encrypt_for(pub, bytes, &wrapped);
        // From here on the disk, the size and the totals all refer to the encrypted form.
        write_all(file, bytes);
    }
    // Encrypted bytes are no picture to a viewer, so Vault files get no thumbnail.
    const bool picture = !in_vault && is_picture(file);
    const std::string size = std::to_string(bytes.size());
    const std::string kind = kind_of(file);
    // A key used for the first time is created as null, which the next line counts as 0.
    Json& count = _usage["total_" + kind];
    count = (count.is_number() ? count.get<long long>() : 0) + 1;
    Json& gb = _usage["total_size_" + kind];
    // 1073741824 is 1024 cubed, so a file of 512 MiB adds 0.5.
    gb = (gb.is_number() ? gb.get<double>() : 0.0) + static_cast<double>(bytes.size()) / 1073741824.0;
    _vault->add_file(path, bytes, wrapped);
    if (!in_vault) {
        std::error_code ec;
        _served[path] = {fs::file_size(file, ec), fs::last_write_time(file, ec)};
    }
    // Asked for only after add_file has registered the path.
    const std::string code = _vault->code(path);
    Json entry = {{"name", name},
                  {"file_code", code},
                  {"size", size},
                  {"uploaded", uploaded_of(file)},
                  {"link", _service.site_root() + "/d/" + code}};
    // A file's `public` is the service's only-me flag: the shared folder's files are shared.
    const bool shared = rel.rfind(kSharedFolder, 0) == 0;
    entry["public"] = shared ? 0 : 1;
    entry["only_me"] = shared ? 0 : 1;
    if (in_vault)
        entry["file_key"] = wrapped;
    if (picture) {
        // The address ends in .jpg for a PNG file too; the content type tells them apart. The
        // handler keeps its own copy of the whole picture as it is now.
        const std::string url = "/thumb/" + code + ".jpg";
        entry["thumbnail"] = _service.site_root() + url;
        const std::string type = file.extension() == ".png" ? "image/png" : "image/jpeg";
        _service.on(
            url, [bytes, type](FakeService&, const RecordedRequest&) { return HttpResponse::text(bytes, 200, type); });
    }
    if (path == kVersionedFile) {
        // Runs from v = 0 to 2: the first entry is version 1, its code ending in -v1, uploaded
        // 2025-03-14 10:20:00, and the last is version 3 of 2025-05-14 10:22:00.
        Json older = Json::array();
        for (int v = 0; v < 3; ++v)
            older.push_back(
                Json{{"code", code + "-v" + std::to_string(v + 1)},
                     {"version", v + 1},
                     {"size", std::string(kPlanVersions[v]).size()},
                     {"uploaded", "2025-0" + std::to_string(v + 3) + "-14 10:2" + std::to_string(v) + ":00"},
                     {"source", v == 1 ? "web" : "desktop"},
                     {"body", kPlanVersions[v]}});
        // The current version is described by the file on the disk and carries no body, unlike the
        // older ones.
        _versions->add_file(
            code, path,
            Json{{"version", 4}, {"size", bytes.size()}, {"uploaded", uploaded_of(file)}, {"source", "desktop"}}, older,
            Json{{"used_bytes", 0}, {"keep", 10}, {"days", 30}});
        // Three older versions and the current fourth, in line with the list above; refresh_file
        // renews both fields when the file changes.
        entry["versions"] = 3;
        entry["version_no"] = 4;
    }
    _path_of_code[code] = path;
    return entry;
}

}  // namespace crvtest
