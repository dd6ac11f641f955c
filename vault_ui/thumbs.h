#pragma once
// Thumbnails of encrypted pictures and videos, made on this computer while the
// Vault is unlocked: a memory cache of recent PNGs, an encrypted disk cache
// that needs only the account's public key to write and the unlocked private
// key to read, and a queue served newest first by two picture workers and one
// video worker.
//
// Locks, in the order they are taken: the mutex of one thumbnail id, then a
// gate (pictures or videos), then _lock (brief). The queue has its own mutex,
// never held while a thumbnail is made. No plain thumbnail or key is written
// to disk.

#include "base/worker_threads.h"
#include "vault/cor_vault.h"

#include <QImage>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>

struct VaultThumbsTestAccess;

namespace cor_vault_thumbs {

using cor_vault::Json;
using Png = std::string;  // PNG bytes; empty never travels, "no value" is std::nullopt
using GrabVideo = std::function<std::optional<QImage>(const std::string& url)>;
using Cancelled = std::function<bool()>;

inline constexpr int PIXELS = 256;
inline constexpr std::int64_t MAX_PICTURE_BYTES = 5242880;
inline constexpr std::int64_t MAX_CACHE_BYTES = 125829120;
inline constexpr int MEMORY_LIMIT = 250;
inline constexpr int RELEASE_DELAY_MS = 300;
inline constexpr double VIDEO_TIMEOUT = 25.0;
inline constexpr const char* IMAGE_TYPES[] = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "heif"};

// "image", "video" or "other" by the extension of the last path part.
std::string kind_of(std::optional<std::string_view> name);
// The members of IMAGE_TYPES whose Qt reader is among formats, in order.
QStringList supported_types_of(const QList<QByteArray>& formats);
// The same for the image plug-ins of this Qt build (after the application exists).
QStringList supported_types();
std::optional<Png> image_to_png(const std::optional<QImage>& image, int pixels = PIXELS);
// The first frame of picture bytes, turned as the file records, as a PNG.
std::optional<Png> decode_picture(const std::string& bytes, int pixels = PIXELS);
// 32 lower-case hex digits of the SHA-256 of the wrapped key text.
std::string id_of(const std::string& wrapped_key_hex);

// One queued request. cancel() may come from any thread; done runs once on a worker.
class ThumbJob {
public:
    ThumbJob(Json row, std::function<void(std::optional<Png>)> done) : _row(std::move(row)), _done(std::move(done)) {}
    void cancel() { _cancelled = true; }
    bool is_cancelled() const { return _cancelled.load(); }
    const Json& row() const { return _row; }
    // Hands the result to whoever asked; nothing happens when no one is waiting.
    void deliver(std::optional<Png> png) const
    {
        if (_done)
            _done(std::move(png));
    }

private:
    const Json _row;
    const std::function<void(std::optional<Png>)> _done;
    std::atomic<bool> _cancelled{false};
};

// The account's public key that seals the disk cache, parsed once and again only when the key
// answer names another: parsing it is most of what writing one thumbnail to the cache costs.
class SealingKey {
public:
    // The key of keys (enabled, with a public key); the library's errors as VaultKeys::public_key.
    std::shared_ptr<const corvane_vault::PublicKey> of(const corvane_vault::VaultKeys& keys);

private:
    std::mutex _m;
    Json _jwk;  // what _key was parsed from
    std::shared_ptr<const corvane_vault::PublicKey> _key;
};

class VaultThumbs {
public:
    VaultThumbs(cor_vault::CorVault* vault, std::filesystem::path cache_dir, GrabVideo grab_video = nullptr,
                std::int64_t max_picture_bytes = MAX_PICTURE_BYTES, std::int64_t max_cache_bytes = MAX_CACHE_BYTES,
                int memory_limit = MEMORY_LIMIT, int pixels = PIXELS, int picture_workers = 2);
    // Closes the queue and joins the workers.
    ~VaultThumbs();
    VaultThumbs(const VaultThumbs&) = delete;
    VaultThumbs& operator=(const VaultThumbs&) = delete;

    static bool wants(const std::optional<Json>& row);
    static bool is_video(const Json& row);

    // Blocking; worker threads only.
    std::optional<Png> thumbnail(const Json& row, Cancelled cancelled = nullptr);
    void clear_memory();
    // Empties the memory and deletes the disk cache, after any write under way has ended.
    void wipe_disk();

    // The queue: any thread; done gets the answer on a worker thread.
    std::shared_ptr<ThumbJob> submit(Json row, std::function<void(std::optional<Png>)> done);
    // Workers end after the job they are on; queued jobs stay unanswered.
    void close();
    // Joins the workers (after close); bounded by the job each one is on.
    void join();

    void trim();
    std::size_t memory_size() const;

private:
    friend struct ::VaultThumbsTestAccess;

    // The picture, video and disk steps of thumbnail.
    std::optional<Png> _make_picture(const Json& row, const std::string& wrapped, const std::string& tid);
    std::optional<Png> _make_video(const Json& row, const std::string& wrapped, const std::string& tid,
                                   const Cancelled& cancelled);
    std::filesystem::path _path(const std::string& tid) const;
    void _write_disk(const std::string& tid, const Png& png);
    std::optional<Png> _read_disk(const std::string& tid);
    static void _remove(const std::filesystem::path& path);
    std::optional<Png> _remembered(const std::string& tid);
    std::optional<Png> _remember(const std::string& tid, const Png& png, std::uint64_t generation);
    void _give_up(const std::string& tid);
    void _start_workers();
    void _work(const std::string& kind);
    static void _deliver(ThumbJob& job, std::optional<Png> png);

    cor_vault::CorVault* const _vault;
    const std::filesystem::path _cache_dir;
    const GrabVideo _grab_video;
    const std::int64_t _max_picture_bytes;
    const std::int64_t _max_cache_bytes;
    const int _memory_limit;
    const int _pixels;
    mutable std::recursive_mutex _lock;
    std::list<std::pair<std::string, Png>> _order;  // least recently used first
    std::unordered_map<std::string, std::list<std::pair<std::string, Png>>::iterator> _memory;
    std::set<std::string> _skip;
    std::map<std::string, std::shared_ptr<std::mutex>> _making;
    std::atomic<std::uint64_t> _generation{0};
    std::atomic<int> _writes{0};
    std::counting_semaphore<64> _pic_gate;
    std::mutex _video_gate;
    // Writers hold it shared from their key read to their rename; wipe_disk takes it whole.
    std::shared_mutex _disk_gate;
    SealingKey _sealing_key;

    std::mutex _queue_lock;
    std::condition_variable _cond;
    std::map<std::string, std::deque<std::shared_ptr<ThumbJob>>> _queue{{"picture", {}}, {"video", {}}};
    bool _workers_started = false;
    const int _picture_workers;
    bool _closed = false;
    crv::WorkerThreads _threads;
};

}  // namespace cor_vault_thumbs
