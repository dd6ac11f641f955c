/*
 * Makes small PNG thumbnails of encrypted pictures and videos and keeps them in memory and,
 * encrypted again, on disk. submit queues a job for a picture or video worker, which calls
 * thumbnail: memory first, then disk, then the file itself through a link or a decrypted stream.
 * Files that can't give a picture go into _skip and are not tried again until clear_memory. That
 * call also raises _generation, which makes results begun earlier worthless. close must come
 * before join, because idle workers leave when _closed is set.
 */
#include "vault_ui/thumbs.h"

#include "corvane_vault/cipher.h"
#include "corvane_vault/errors.h"
#include "vault/errors.h"
#include "vault/link.h"
#include "vault/rows.h"
#include "vault/service.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QImageReader>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

namespace cor_vault_thumbs {

namespace cv = cor_vault;
namespace fs = std::filesystem;
using corvane_vault::Bytes;
using corvane_vault::ByteView;

namespace {

// Entries are lower-case and have no dot, as kind_of compares them with a lower-cased extension.
const std::set<std::string> IMAGE_KIND = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "heif", "svg"};
const std::set<std::string> VIDEO_KIND = {"mp4", "m4v", "f4v",  "mov",  "webm", "ogv",  "mkv", "avi", "wmv",
                                          "asf", "flv", "mpeg", "mpg",  "mpe",  "mp2",  "vob", "ts",  "m2ts",
                                          "mts", "3gp", "3g2",  "divx", "rm",   "rmvb", "m3u8"};

void log_thumb_error(const std::string& message)
{
    cv::log(cv::LogLevel::error, "cor_vault_thumbs", message);
}

// These problems would return on every try. Others, such as a locked Vault, may pass, so the id
// stays open for another attempt.
bool gives_up(const cv::CorVaultError& e)
{
    const std::string& p = e.problem();
    return p == cv::Problem::DAMAGED || p == cv::Problem::UPDATE_APP || p == cv::Problem::SHARED;
}

// Runs one thumbnail step; a failure the Vault names as lasting marks the id as given up.
template <class Step>
std::optional<Png> giving_up_on_failure(const std::function<void()>& give_up, Step&& step)
{
    // Exceptions of other types go through to the worker loop, which logs them without marking the
    // id.
    try {
        return step();
    } catch (const cv::CorVaultError& e) {
        if (gives_up(e))
            give_up();
        return std::nullopt;
    } catch (const corvane_vault::VaultError&) {
        // Errors from the cipher library count as lasting without a look at their cause.
        give_up();
        return std::nullopt;
    }
}

std::string row_name(const Json& row)
{
    std::string name = cv::field_text(row, "Name");
    return name.empty() ? cv::field_text(row, "name") : name;
}

ByteView view(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void append(std::string& out, const Bytes& b)
{
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string decrypt(const Bytes& key, ByteView data)
{
    corvane_vault::FileDecryptor dec(key);
    std::string plain;
    append(plain, dec.update(data));
    // finish can still return plaintext, so its bytes have to be appended too.
    append(plain, dec.finish());
    return plain;
}

bool has_public_key(const Json& jwk)
{
    if (jwk.is_null())
        return false;
    // The string needs its own test because empty() on a JSON string is false even for "".
    if (jwk.is_string() || jwk.is_object() || jwk.is_array())
        return !jwk.empty() && !(jwk.is_string() && jwk.get_ref<const std::string&>().empty());
    return true;
}

}  // namespace

// ---- kinds and pictures ----

std::string kind_of(std::optional<std::string_view> name)
{
    // "a/clip.MP4" is a video, while "a/.jpg" and "..jpg" are "other" because nothing but dots
    // stands before the last dot.
    const std::string_view n = name.value_or("");
    const std::string_view last = n.substr(n.rfind('/') == std::string_view::npos ? 0 : n.rfind('/') + 1);
    const auto dot = last.rfind('.');
    // A dot begins an extension only when something other than dots comes before it.
    if (dot == std::string_view::npos || last.substr(0, dot).find_first_not_of('.') == std::string_view::npos)
        return "other";
    std::string ext(last.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (IMAGE_KIND.count(ext))
        return "image";
    if (VIDEO_KIND.count(ext))
        return "video";
    return "other";
}

QStringList supported_types_of(const QList<QByteArray>& formats)
{
    // Format names lose their non-ASCII bytes and their case before they are compared.
    std::set<QString> known;
    for (const QByteArray& f : formats) {
        QByteArray ascii;
        for (char c : f)
            if (static_cast<unsigned char>(c) < 0x80)
                ascii += c;
        known.insert(QString::fromLatin1(ascii).toLower());
    }
    QStringList out;
    for (const char* ext : IMAGE_TYPES) {
        const QString e = QString::fromLatin1(ext);
        // Looks up two extensions under another name: "jpg" is listed when the formats contain
        // "jpeg", "heif" when they contain "heic". The result keeps the spelling and order of
        // IMAGE_TYPES.
        const QString qt = e == "jpg" ? QStringLiteral("jpeg") : e == "heif" ? QStringLiteral("heic") : e;
        if (known.count(qt))
            out << e;
    }
    return out;
}

QStringList supported_types()
{
    return supported_types_of(QImageReader::supportedImageFormats());
}

std::optional<Png> image_to_png(const std::optional<QImage>& image, int pixels)
{
    if (!image || image->isNull() || image->width() <= 0 || image->height() <= 0)
        return std::nullopt;
    QImage img = *image;
    // Pictures are shrunk but not enlarged. With pixels at 256, one of 4000 x 3000 becomes 256 x
    // 192, and one of 100 x 80 keeps its size.
    if (std::max(img.width(), img.height()) > pixels)
        img = img.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    const bool ok = img.save(&buffer, "PNG");
    buffer.close();
    if (!ok || out.isEmpty())
        return std::nullopt;
    return out.toStdString();
}

std::optional<Png> decode_picture(const std::string& bytes, int pixels)
{
    QByteArray data = QByteArray::fromStdString(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the picture, which would otherwise be lost in the PNG.
    reader.setAutoTransform(true);
    // A failed read gives a null image, which image_to_png turns into nothing.
    const QImage image = reader.read();
    buffer.close();
    return image_to_png(image, pixels);
}

// Keeps 32 hex digits, or 128 bits, of the hash. The id depends on the wrapped key alone: renaming
// a file keeps its thumbnail, while a new wrapped key gives a new id.
std::string id_of(const std::string& wrapped_key_hex)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(wrapped_key_hex), QCryptographicHash::Sha256).toHex();
    return digest.left(32).toStdString();
}

// ---- the cache's key ----

std::shared_ptr<const corvane_vault::PublicKey> SealingKey::of(const corvane_vault::VaultKeys& keys)
{
    std::lock_guard g(_m);
    // The same key text in a Vault turned off is not a key: public_key tells why.
    if (_key && keys.enabled() && _jwk == keys.master_key_public())
        return _key;
    // If public_key throws, the cached pair stays as it was. Callers share ownership, so a key in
    // use outlives its replacement here.
    _key = std::make_shared<const corvane_vault::PublicKey>(keys.public_key());
    _jwk = keys.master_key_public();
    return _key;
}

// ---- the maker ----

VaultThumbs::VaultThumbs(cv::CorVault* vault_, fs::path cache_dir_, GrabVideo grab_video_,
                         std::int64_t max_picture_bytes_, std::int64_t max_cache_bytes_, int memory_limit_, int pixels_,
                         int picture_workers)
    : _vault(vault_)
    , _cache_dir(std::move(cache_dir_))
    , _grab_video(std::move(grab_video_))
    , _max_picture_bytes(max_picture_bytes_)
    , _max_cache_bytes(max_cache_bytes_)
    , _memory_limit(memory_limit_)
    , _pixels(pixels_)
    , _pic_gate(std::clamp(picture_workers, 1, 64))
    , _picture_workers(std::clamp(picture_workers, 1, 64))
    , _threads([](const std::string& name, std::exception_ptr) { log_thumb_error("thumbnail worker failed: " + name); })
{}

VaultThumbs::~VaultThumbs()
{
    // Without this, join would wait for workers asleep on the empty queue.
    close();
    join();
}

bool VaultThumbs::wants(const std::optional<Json>& row)
{
    // The wrapped key is what ids are made from and what the file is decrypted with, so a row
    // without one can't have a thumbnail.
    if (!row || !row->is_object() || cv::wrapped_key_of(*row).empty())
        return false;
    if (cv::_flag(cv::field(*row, "IsDir")))
        return false;
    const std::string kind = kind_of(row_name(*row));
    return kind == "image" || kind == "video";
}

bool VaultThumbs::is_video(const Json& row)
{
    return row.is_object() && kind_of(row_name(row)) == "video";
}

std::optional<Png> VaultThumbs::thumbnail(const Json& row, Cancelled cancelled)
{
    // An absent callback becomes one that says no, so later steps can call it untested.
    if (!cancelled)
        cancelled = [] { return false; };
    if (!wants(row) || !_vault->is_unlocked())
        return std::nullopt;
    const std::string wrapped = cv::wrapped_key_of(row);
    const std::string tid = id_of(wrapped);
    if (auto png = _remembered(tid))
        return png;
    std::shared_ptr<std::mutex> making;
    {
        std::lock_guard g(_lock);
        if (_skip.count(tid))
            return std::nullopt;
        // One mutex per id makes a second request for the same file wait for the first and then
        // take its result from memory. Different files don't block each other here.
        auto& m = _making[tid];
        if (!m)
            m = std::make_shared<std::mutex>();
        making = m;
    }
    std::lock_guard one(*making);
    if (auto png = _remembered(tid))
        return png;
    {
        // The thread that held the mutex before may have given the file up in the meantime.
        std::lock_guard g(_lock);
        if (_skip.count(tid))
            return std::nullopt;
    }
    const bool video = is_video(row);
    // Videos are made one at a time, pictures up to the count of _pic_gate. Both holds are
    // released by their destructors, whichever return is taken.
    std::unique_lock<std::mutex> video_hold(_video_gate, std::defer_lock);
    struct PictureHold {
        std::counting_semaphore<64>* gate = nullptr;
        ~PictureHold()
        {
            if (gate)
                gate->release();
        }
    } picture_hold;
    if (video) {
        video_hold.lock();
    } else {
        _pic_gate.acquire();
        picture_hold.gate = &_pic_gate;
    }
    // The wait at the gate can be long, so cancelling and locking are checked again before costly
    // work starts.
    if (cancelled() || !_vault->is_unlocked())
        return std::nullopt;
    // Read before the disk and the network are touched. If clear_memory raises it from 3 to 4
    // during the work, the comparison with 3 fails and the result is dropped.
    const std::uint64_t generation = _generation.load();
    if (auto cached = _read_disk(tid))
        return _remember(tid, *cached, generation);
    if (!_vault->is_unlocked())
        return std::nullopt;
    const std::optional<Png> png = video ? _make_video(row, wrapped, tid, cancelled) : _make_picture(row, wrapped, tid);
    if (!png)
        return std::nullopt;
    // Made across a lock: neither written nor remembered.
    if (!_vault->is_unlocked() || _generation.load() != generation)
        return std::nullopt;
    _write_disk(tid, *png);
    return _remember(tid, *png, generation);
}

std::optional<Png> VaultThumbs::_remembered(const std::string& tid)
{
    std::lock_guard g(_lock);
    const auto it = _memory.find(tid);
    if (it == _memory.end())
        return std::nullopt;
    // Moves the entry to the recently used end. splice keeps list iterators valid, so those stored
    // in _memory need no update.
    _order.splice(_order.end(), _order, it->second);
    return it->second->second;
}

std::optional<Png> VaultThumbs::_remember(const std::string& tid, const Png& png, std::uint64_t generation)
{
    std::lock_guard g(_lock);
    // Checked under the lock that clear_memory holds while raising the number, so no old picture
    // can slip in after the clearing.
    if (generation != _generation.load())
        return std::nullopt;
    if (const auto it = _memory.find(tid); it != _memory.end()) {
        _order.erase(it->second);
        _memory.erase(it);
    }
    _order.emplace_back(tid, png);
    _memory[tid] = std::prev(_order.end());
    // The front of _order is the entry unused for longest. With a limit of 2 holding A and B,
    // adding C drops A. A limit of zero or less keeps nothing, yet the caller still gets its PNG.
    while (static_cast<int>(_memory.size()) > std::max(_memory_limit, 0)) {
        _memory.erase(_order.front().first);
        _order.pop_front();
    }
    return png;
}

void VaultThumbs::_give_up(const std::string& tid)
{
    std::lock_guard g(_lock);
    _skip.insert(tid);
}

std::size_t VaultThumbs::memory_size() const
{
    std::lock_guard g(_lock);
    return _memory.size();
}

void VaultThumbs::clear_memory()
{
    std::lock_guard g(_lock);
    // Entries, order and skipped ids go together: _memory holds iterators into _order, so clearing
    // one alone would leave them dangling.
    ++_generation;
    _memory.clear();
    _order.clear();
    _skip.clear();
}

void VaultThumbs::wipe_disk()
{
    // Raises the generation before waiting for the disk gate, so thumbnails still being made are
    // refused by the later check in thumbnail.
    clear_memory();
    // A write that read the keys before the sign-out would otherwise bring the
    // folder back with a file of the account that just left.
    std::unique_lock whole(_disk_gate);
    std::error_code ec;
    // The error code form doesn't throw when the folder is absent or a file can't be deleted.
    fs::remove_all(_cache_dir, ec);
}

// ---- the picture and video steps ----

std::optional<Png> VaultThumbs::_make_picture(const Json& row, const std::string& wrapped, const std::string& tid)
{
    std::shared_ptr<cv::CorVaultLink> link;
    try {
        // Failing to get a link doesn't mark the id, so the next request tries again.
        link = cv::link_for(*_vault, row);
    } catch (const cv::CorVaultError&) {
        return std::nullopt;
    }
    // Closes the link on every way out, including exceptions.
    struct Closer {
        cv::CorVaultLink& link;
        ~Closer() { link.close(); }
    } closer{*link};
    return giving_up_on_failure([&] { _give_up(tid); },
                                [&]() -> std::optional<Png> {
                                    const std::int64_t size = link->encrypted_size();
                                    // The size is checked before the fetch, so a file over the
                                    // limit isn't loaded into memory.
                                    if (size > _max_picture_bytes + 16) {
                                        _give_up(tid);
                                        return std::nullopt;
                                    }
                                    // Both ends of the range are included: 1000 bytes are fetched
                                    // as 0 to 999.
                                    const Bytes encrypted = link->fetch(0, size - 1);
                                    const Bytes key = _vault->file_key_plain(wrapped);
                                    // Plaintext exists in memory alone here. Bytes that decrypt
                                    // but don't decode mark the id as given up.
                                    auto png = decode_picture(decrypt(key, encrypted), _pixels);
                                    if (!png)
                                        _give_up(tid);
                                    return png;
                                });
}

std::optional<Png> VaultThumbs::_make_video(const Json& row, const std::string& wrapped, const std::string& tid,
                                            const Cancelled& cancelled)
{
    // With no grabber or a cancelled request the id isn't marked, since neither says anything
    // about the file.
    if (!_grab_video || (cancelled && cancelled()))
        return std::nullopt;
    const char token = 0;  // unique to this call while it runs
    // The address of a local serves as owner, so two calls running at once can't release each
    // other's hold.
    const cv::Owner owner = &token;
    _vault->hold(owner);
    std::shared_ptr<cv::CorVaultStream> stream;
    // Refers to the stream variable, so it sees the stream opened later. The stream is closed
    // before the hold is released; if opening failed, the release alone remains.
    struct End {
        cv::CorVault& vault;
        cv::Owner owner;
        std::shared_ptr<cv::CorVaultStream>& stream;
        ~End()
        {
            if (stream)
                stream->close();
            vault.release(owner);
        }
    } end{*_vault, owner, stream};
    return giving_up_on_failure(
        [&] { _give_up(tid); },
        [&]() -> std::optional<Png> {
            const auto link = cv::link_for(*_vault, row);
            const std::int64_t size = link->encrypted_size();
            // The stream reads ranges through the link, and the callbacks share ownership of it,
            // so it lives as long as they do. The last callback closes it with the stream.
            stream =
                _vault->open_stream([link](std::int64_t first, std::int64_t last) { return link->fetch(first, last); },
                                    wrapped, size, link->name(), std::nullopt, [link] { link->close(); });
            // Blocks until the grabber answers. A time-out arrives as no image too, and so marks
            // the id.
            auto png = image_to_png(_grab_video(stream->url()), _pixels);
            if (!png)
                _give_up(tid);
            return png;
        });
}

// ---- the encrypted disk cache ----

fs::path VaultThumbs::_path(const std::string& tid) const
{
    return _cache_dir / (tid + ".vt");
}

void VaultThumbs::_write_disk(const std::string& tid, const Png& png)
{
    // Writers share the gate and can run side by side; wipe_disk takes it alone and so waits for
    // all of them.
    std::shared_lock writing(_disk_gate);
    try {
        const auto keys = _vault->keys();
        // Sealing needs just the public key. Without a usable one the thumbnail stays in memory
        // and nothing is written.
        if (!keys || !keys->enabled() || !has_public_key(keys->master_key_public()))
            return;
        corvane_vault::FileEncryptor enc(*_sealing_key.of(*keys));
        std::string body;
        append(body, enc.update(view(png)));
        append(body, enc.finish());
        const std::string wrapped = enc.wrapped_key_hex().value_or("");
        if (wrapped.empty())
            return;
        // Rights are narrowed to the owner when the folder is created; an existing folder keeps
        // its own.
        if (!fs::is_directory(_cache_dir)) {
            fs::create_directories(_cache_dir);
            fs::permissions(_cache_dir, fs::perms::owner_all, fs::perm_options::replace);
        }
        const fs::path final_path = _path(tid);
        // The temporary name is fixed per id, which works because thumbnail lets one thread at a
        // time make a given id.
        const fs::path temp = _cache_dir / (tid + ".tmp");
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            // The layout is the wrapped key as hex text, a newline, then the encrypted PNG. Hex
            // contains no newline, so _read_disk can split at the first one.
            const std::string all = wrapped + '\n' + body;
            out.write(all.data(), static_cast<std::streamsize>(all.size()));
            // Closed before the test, so an error while flushing the last bytes is noticed too.
            out.close();
            if (!out)
                return;
        }
        // The final name appears once the content is complete, so a reader doesn't meet a
        // half-written thumbnail.
        fs::rename(temp, final_path);
    } catch (const fs::filesystem_error&) {
        return;
    } catch (const corvane_vault::VaultError&) {
        return;
    } catch (const cv::CorVaultError&) {
        return;
    }
    // Trimming lists the whole folder, so it runs on the 25th, 50th and 75th write and so on, not
    // on each one.
    if (++_writes % 25 == 0)
        trim();
}

std::optional<Png> VaultThumbs::_read_disk(const std::string& tid)
{
    const fs::path path = _path(tid);
    std::string data;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        data.assign(std::istreambuf_iterator<char>(in), {});
        if (in.bad())
            return std::nullopt;
    }
    const auto nl = data.find('\n');
    const std::string key_text = data.substr(0, nl == std::string::npos ? 0 : nl);
    // A file without a newline, or with a non-ASCII byte before it, can't hold a hex key. It is
    // deleted without trying to decrypt it.
    const bool damaged_form = nl == std::string::npos || std::any_of(key_text.begin(), key_text.end(), [](char c) {
                                  return static_cast<unsigned char>(c) >= 0x80;
                              });
    if (damaged_form) {
        _remove(path);
        return std::nullopt;
    }
    try {
        const Bytes key = _vault->file_key_plain(key_text);
        // Everything after the first newline is ciphertext, including later newline bytes.
        const std::string plain = decrypt(key, view(data).subspan(nl + 1));
        if (plain.size() < 4 || plain.compare(0, 4, "\x89PNG") != 0)
            return std::nullopt;
        return plain;
    } catch (const cv::CorVaultError& e) {
        // A locked Vault says nothing about the file, so it stays for later. Other failures fall
        // through to the removal below, and the thumbnail is made anew.
        if (e.problem() == cv::Problem::LOCKED)
            return std::nullopt;
    } catch (const corvane_vault::VaultError&) {
    }
    _remove(path);
    return std::nullopt;
}

void VaultThumbs::_remove(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

void VaultThumbs::trim()
{
    try {
        std::vector<std::tuple<fs::file_time_type, std::uintmax_t, fs::path>> files;
        std::uintmax_t total = 0;
        // A folder that doesn't exist throws here and ends the trimming quietly.
        for (const auto& entry : fs::directory_iterator(_cache_dir)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".vt")
                continue;
            const auto size = entry.file_size();
            files.emplace_back(entry.last_write_time(), size, entry.path());
            total += size;
        }
        if (total <= static_cast<std::uintmax_t>(_max_cache_bytes))
            return;
        // Tuples compare by time first, so the files written longest ago go first. Size and path
        // break ties.
        std::sort(files.begin(), files.end());
        // Goes below the limit to leave room for new files. With a limit of 1000 bytes, a total of
        // 1100 is cut to 800 or less, while 1000 is left alone.
        const double floor = 0.8 * static_cast<double>(_max_cache_bytes);
        for (const auto& [time, size, path] : files) {
            if (static_cast<double>(total) <= floor)
                break;
            _remove(path);
            total -= size;
        }
    } catch (const fs::filesystem_error&) {
    }
}

// ---- the queue ----

std::shared_ptr<ThumbJob> VaultThumbs::submit(Json row, std::function<void(std::optional<Png>)> done)
{
    auto job = std::make_shared<ThumbJob>(std::move(row), std::move(done));
    // The names must match those given to _work, or no worker would look at the queue.
    const std::string kind = is_video(job->row()) ? "video" : "picture";
    {
        std::lock_guard g(_queue_lock);
        // Workers start with the first request. They need _queue_lock themselves, so they wait
        // until the job is in place.
        _start_workers();
        _queue[kind].push_back(job);
    }
    // Picture and video workers sleep on the same condition; waking a single one could pick the
    // wrong kind and leave the job lying.
    _cond.notify_all();
    return job;
}

void VaultThumbs::_start_workers()
{
    if (_workers_started)
        return;
    // Set before the threads start, so a failed start is logged once and not repeated with each
    // request.
    _workers_started = true;
    try {
        for (int i = 0; i < _picture_workers; ++i)
            _threads.start("CorVaultThumb" + std::to_string(i), [this] { _work("picture"); });
        _threads.start("CorVaultThumbVideo", [this] { _work("video"); });
    } catch (const std::exception& e) {
        log_thumb_error(std::string("thumbnail workers: ") + e.what());
    }
}

void VaultThumbs::_work(const std::string& kind)
{
    cv::set_thread_name(kind == "video" ? "CorVaultThumbVideo" : "CorVaultThumb");
    for (;;) {
        std::shared_ptr<ThumbJob> job;
        {
            std::unique_lock g(_queue_lock);
            auto& queue = _queue[kind];
            _cond.wait(g, [&] { return _closed || !queue.empty(); });
            // Closing goes before waiting work: jobs still queued are left without a callback.
            if (_closed)
                return;
            // Takes the newest request first, so recent ones don't wait behind a long backlog.
            job = queue.back();
            queue.pop_back();
        }
        if (job->is_cancelled()) {
            // A cancelled job still gets its answer, so whoever waits for the callback can finish.
            _deliver(*job, std::nullopt);
            continue;
        }
        std::optional<Png> png;
        try {
            // The callback shares ownership of the job and reads its state anew at each check, so
            // cancelling midway takes effect.
            png = thumbnail(job->row(), [job] { return job->is_cancelled(); });
        } catch (const std::exception& e) {
            log_thumb_error(std::string("thumbnail: ") + e.what());
        } catch (...) {
            log_thumb_error("thumbnail");
        }
        // Reached after an exception too, with png empty.
        _deliver(*job, std::move(png));
    }
}

void VaultThumbs::_deliver(ThumbJob& job, std::optional<Png> png)
{
    // A callback may throw, as the one in ThumbResponse does once its response is gone. Caught
    // here, it can't end the worker loop.
    try {
        job.deliver(std::move(png));
    } catch (const std::exception& e) {
        log_thumb_error(std::string("thumbnail callback: ") + e.what());
    } catch (...) {
        log_thumb_error("thumbnail callback");
    }
}

void VaultThumbs::close()
{
    {
        // Set under the lock, so a worker that has just tested the condition can't fall asleep and
        // miss the wake-up.
        std::lock_guard g(_queue_lock);
        _closed = true;
    }
    _cond.notify_all();
}

void VaultThumbs::join()
{
    // Running thumbnails are waited for, not interrupted, so this can take as long as a video
    // grab.
    _threads.join_all();
}

}  // namespace cor_vault_thumbs
