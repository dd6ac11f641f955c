/*
 * Keeps an account's private key open for a limited time and clears what was made from it when
 * that time ends. unlock fetches the key answer, opens the key with the typed text, stores both
 * and arms an expiry thread. When the time is up, _expire either waits on while an owner holds the
 * Vault or calls lock, which drops the key, stops open items, wipes temporary files and tells the
 * listeners. State is changed under the reentrant _lock, while service calls, callbacks and
 * clean-up run outside it.
 */
#include "vault/cor_vault.h"
#include "vault/folders.h"
#include "vault/uploader.h"

#include "corvane_vault/errors.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace cor_vault {

namespace cv = corvane_vault;

// One object per started timer, shared with its thread. A cancel marks only that object, so a
// timer started afterwards has its own flag and is not affected.
struct CorVault::Timer {
    std::mutex m;
    std::condition_variable wake;
    bool cancelled = false;
};

namespace {

std::string error_type_name(const std::exception& e)
{
    // The first match wins, so a type must stand before its own base classes. File system errors
    // count as "OSError" because they derive from std::system_error.
    if (dynamic_cast<const TransientError*>(&e))
        return "TransientError";
    if (dynamic_cast<const std::system_error*>(&e))
        return "OSError";
    if (dynamic_cast<const nlohmann::json::exception*>(&e))
        return "JSONError";
    if (dynamic_cast<const std::invalid_argument*>(&e))
        return "ValueError";
    if (dynamic_cast<const cv::VaultError*>(&e))
        return "VaultError";
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return "MemoryError";
    return "Exception";
}

// UTF-8 text of at most max_chars characters; broken bytes become U+FFFD.
std::string utf8_replace(const std::string& raw, std::size_t max_chars)
{
    std::string out;
    std::size_t i = 0, chars = 0;
    while (i < raw.size() && chars < max_chars) {
        auto c = static_cast<unsigned char>(raw[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4 is 14, so
        // three. A stray continuation byte matches nothing and gets 0, which marks it as broken.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= raw.size();
        for (int k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
        if (ok) {
            out.append(raw, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped after a fault, so the text behind it survives: C3 41 gives
            // U+FFFD and then "A".
            ++i;
        }
        ++chars;
    }
    return out;
}

std::size_t code_points(std::string_view s)
{
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) >> 6) != 2)
            ++n;
    return n;
}

}  // namespace

CorVault::CorVault(ApiGet api_get, CorVaultOptions o)
    : _allow_loopback_http(o.allow_loopback_http)
    , _retry_delay(o.retry_delay)
    , _api_get(std::move(api_get))
    , _temp_root(o.temp_root.empty() ? _default_temp_root() : std::filesystem::path(o.temp_root))
    , _minute_seconds(o.minute_seconds)
    , _clock(std::move(o.clock))
    , _expiry_poll(o.expiry_poll_seconds)
{
    // The clock feeds only _until and minutes_left. The expiry thread waits in real time, so a
    // clock passed in by the caller moves the minutes shown but not the moment of firing.
    if (!_clock) {
        _clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    if (o.wipe_on_start) {
        clean_leftovers();
        // Made now, so the encrypted copies a killed run left are cleared at start.
        uploader();
    }
}

CorVaultFolders& CorVault::folders()
{
    // _made is separate from _lock, so building a helper does not block key access. It is not
    // reentrant: the constructors of the two helpers must not call folders() or uploader().
    std::lock_guard g(_made);
    if (!_folders)
        _folders = std::make_unique<CorVaultFolders>(_api_get);
    return *_folders;
}

CorVaultUploader& CorVault::uploader()
{
    std::lock_guard g(_made);
    if (!_uploader)
        _uploader = std::make_unique<CorVaultUploader>(this, _temp_root.string());
    return *_uploader;
}

CorVault::~CorVault()
{
    try {
        // A destructor must not let an exception out, so a failing clean-up is swallowed and the
        // threads are still joined.
        lock();
    } catch (...) {
    }
    {
        std::lock_guard g(_lock);
        // An unlock worker may still be running and would arm a new expiry timer; the flag stops
        // that, so the join does not have to wait out a full unlock period. The join itself runs
        // without _lock, which those workers need in order to finish.
        _closing = true;
        _cancel_timer();
    }
    // A Vault destroyed from one of its own threads leaves that one to end by itself.
    _threads.join_all();
}

double CorVault::now() const
{
    return _clock();
}

Json CorVault::api(std::string_view op, const Params& params) const
{
    return _api_answer(_api_get, op, params);
}

void CorVault::background(std::string name, std::function<void()> task)
{
    std::lock_guard g(_lock);
    // Finished tasks are dropped whenever a new one is added, which keeps the list from growing
    // over a long session.
    std::erase_if(_bg, [](const std::shared_future<void>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    _bg.push_back(_threads.start(name, [name, task = std::move(task)]() mutable {
        set_thread_name(name);
        try {
            task();
        } catch (...) {
        }
        // What the task held is let go before a waiter hears that it is done.
        task = nullptr;
    }));
}

void CorVault::wait_for_cleanup(double timeout)
{
    // One deadline covers all tasks together, so ten slow ones still take no longer than timeout.
    // A negative timeout counts as zero.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(std::max(0.0, timeout)));
    std::vector<std::shared_future<void>> waits;
    {
        std::lock_guard g(_lock);
        // Waiting on a copy leaves _lock free for the tasks, which could not finish if they needed
        // it while it was held here.
        waits = _bg;
    }
    for (auto& w : waits)
        w.wait_until(deadline);
}

bool CorVault::is_unlocked() const
{
    std::lock_guard g(_lock);
    // Both tests are needed: the pointer may be empty, and the object it points to can be locked
    // itself.
    return _vault && !_vault->locked();
}

std::shared_ptr<const UnlockedVault> CorVault::vault_ref() const
{
    std::lock_guard g(_lock);
    // The caller's copy keeps the object alive after a lock, but lock() locks that same object
    // before letting go of it, so the copy turns locked too.
    return _vault;
}

std::optional<VaultKeys> CorVault::keys() const
{
    std::lock_guard g(_lock);
    return _keys;
}

std::int64_t CorVault::unlock_minutes() const
{
    std::lock_guard g(_lock);
    // Before a key answer has been loaded, and again after sign_out, 60 stands in.
    return _keys ? _keys->unlock_minutes() : 60;
}

std::optional<std::int64_t> CorVault::minutes_left() const
{
    std::lock_guard g(_lock);
    // Nothing is returned both when locked and when the unlock has no time limit. The nested calls
    // take _lock again, which works because it is recursive.
    if (!_until || !is_unlocked())
        return std::nullopt;
    double left = *_until - now();
    if (left <= 0)
        return 0;
    // Rounded up, so 61 seconds show as 2 minutes and half a second as 1. Zero appears only once
    // the time is up, for instance while a hold delays the lock.
    return static_cast<std::int64_t>(std::ceil(left / _minute_seconds));
}

Json CorVault::status() const
{
    // Held across all the reads, so the fields describe the same moment.
    std::lock_guard g(_lock);
    Json s = Json::object();
    s["unlocked"] = is_unlocked();
    auto left = minutes_left();
    s["minutes_left"] = left ? Json(*left) : Json(nullptr);
    s["unlock_minutes"] = unlock_minutes();
    s["key_version"] = _keys ? Json(_keys->key_version()) : Json(nullptr);
    s["enabled"] = _keys ? Json(_keys->enabled()) : Json(nullptr);
    return s;
}

VaultKeys CorVault::load_keys()
{
    Json answer = api(OP_KEYS);
    const Json* status = field(answer, "status");
    const Json* result = field(answer, "result");
    if (!status || !status->is_number() || *status != 200 || !result || !result->is_object()) {
        throw CorVaultError(std::string(Problem::FAILED), "vault_keys: " + text_form(status ? *status : Json()) + " " +
                                                              text_form(answer.value("msg", Json())));
    }
    std::optional<VaultKeys> keys;
    try {
        keys.emplace(VaultKeys::from_api(*result));
    } catch (const cv::VaultError& e) {
        throw CorVaultError(std::string(Problem::FAILED), std::string("vault_keys not understood: ") + e.what());
    }
    bool changed;
    {
        std::lock_guard g(_lock);
        // A different wrapped master key means that the open private key belongs to an older key
        // answer, so the Vault is locked and must be opened again. A fresh answer with the same
        // key leaves it open.
        changed = is_unlocked() && fingerprint_of(keys->master_key_wrapped()) != _fingerprint;
    }
    // Called after the mutex is released, because lock() runs listeners and deletes files.
    if (changed)
        lock();
    {
        std::lock_guard g(_lock);
        _keys = *keys;
    }
    return *keys;
}

void CorVault::unlock(std::string_view typed)
{
    // The keys are fetched anew for every unlock, so the checks below do not rely on a stored
    // answer. The fetch and the opening of the key run without _lock, and other callers are not
    // held up.
    VaultKeys keys = load_keys();
    if (!keys.enabled() || keys.master_key_wrapped().empty())
        throw CorVaultError(std::string(Problem::NOT_SET_UP));
    if (keys.file_cipher() != FILE_CIPHER)
        throw CorVaultError(std::string(Problem::UPDATE_APP), keys.file_cipher());
    std::shared_ptr<UnlockedVault> opened;
    try {
        opened = std::make_shared<UnlockedVault>(keys.unlock(typed));
    } catch (const cv::WrongMasterKeyError&) {
        // The length of the normalized text tells whether a key of the other version was typed: 16
        // characters on a version 2 Vault or 24 on a version 1 Vault. Other lengths give no hint.
        std::size_t n = code_points(cv::normalize_master_key(typed, 2));
        std::optional<std::string> hint;
        if (keys.key_version() == 2 && n == 16)
            hint = "old_key_on_v2";
        if (keys.key_version() == 1 && n == 24)
            hint = "new_key_on_v1";
        throw CorVaultError(std::string(Problem::WRONG_KEY), std::nullopt, std::nullopt, hint);
    } catch (const cv::VaultNotSetUpError&) {
        throw CorVaultError(std::string(Problem::NOT_SET_UP));
    } catch (const cv::VaultError& e) {
        throw CorVaultError(std::string(Problem::FAILED), std::string(e.what()));
    }
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard g(_lock);
        // Unlocking an open Vault replaces its key; the old object is locked first because callers
        // of vault_ref may still share it.
        if (_vault)
            _vault->lock();
        _vault = std::move(opened);
        _fingerprint = fingerprint_of(keys.master_key_wrapped());
        // Must come before _arm_timer, which reads the unlock minutes from _keys.
        _keys = keys;
        _arm_timer();
        // Copied under the mutex and called after it, so a listener may add or remove listeners or
        // lock the Vault without disturbing this loop.
        for (auto& [id, cb] : _on_unlock)
            listeners.push_back(cb);
    }
    _call_all(listeners);
}

std::shared_future<void> CorVault::unlock_async(std::string typed,
                                                std::function<void(const std::optional<CorVaultError>&)> done)
{
    // The worker uses this, which stays valid because the destructor joins _threads.
    return _threads.start("CorVaultUnlock", [this, typed = std::move(typed), done = std::move(done)]() mutable {
        set_thread_name("CorVaultUnlock");
        std::optional<CorVaultError> outcome;
        try {
            unlock(typed);
        } catch (const CorVaultError& e) {
            outcome = e;
        } catch (const std::exception& e) {
            // Only the kind of the error is passed on, so done gets a CorVaultError whatever was
            // thrown.
            outcome = CorVaultError(std::string(Problem::FAILED), error_type_name(e));
        } catch (...) {
            outcome = CorVaultError(std::string(Problem::FAILED), "Exception");
        }
        // The typed key is overwritten before done runs, on success and on failure alike.
        std::fill(typed.begin(), typed.end(), '\0');
        try {
            // An exception from the callback is logged and stops here; the unlock itself keeps its
            // outcome.
            if (done)
                done(outcome);
        } catch (const std::exception& e) {
            log(LogLevel::error, "unlock callback failed: " + error_type_name(e) + ": " + e.what());
        } catch (...) {
            log(LogLevel::error, "unlock callback failed");
        }
    });
}

void CorVault::unlock_key_file(const std::filesystem::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::filesystem::filesystem_error("cannot open the key file", path,
                                                std::error_code(errno, std::generic_category()));
    // A UTF-8 character takes at most 4 bytes, so 20000 bytes are enough for the 5000 characters
    // kept below. The rest of a longer file is not read.
    std::string raw(5000 * 4, '\0');
    std::size_t n = std::fread(raw.data(), 1, raw.size(), f);
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        throw std::filesystem::filesystem_error("cannot read the key file", path,
                                                std::make_error_code(std::errc::io_error));
    raw.resize(n);
    std::string text = utf8_replace(raw, 5000);
    std::string line;
    try {
        line = cv::parse_key_file(text);
    } catch (const cv::FormatError&) {
        // A file that does not parse is reported like a wrong key, so callers handle one problem
        // for both.
        throw CorVaultError(std::string(Problem::WRONG_KEY));
    }
    unlock(line);
}

// ---- expiry, holds, listeners, locking ----

void CorVault::_arm_timer()
{
    std::lock_guard g(_lock);
    _cancel_timer();
    std::int64_t minutes = unlock_minutes();
    // Zero or less means no time limit: no timer runs, and release() locks the Vault when the last
    // holder leaves.
    if (minutes <= 0) {
        _until.reset();
        return;
    }
    double seconds = static_cast<double>(minutes) * _minute_seconds;
    _until = now() + seconds;
    _start_timer(seconds);
}

void CorVault::_start_timer(double seconds)
{
    std::lock_guard g(_lock);
    // Cancelling first keeps at most one timer current, also when _expire starts the next one.
    _cancel_timer();
    if (_closing)
        return;
    auto t = std::make_shared<Timer>();
    _threads.start("CorVaultExpiry", [this, t, seconds] {
        set_thread_name("CorVaultExpiry");
        bool fire;
        {
            std::unique_lock l(t->m);
            // wait_for gives the value of the predicate: true after a cancel, false when the time
            // ran out. The predicate also absorbs spurious wake-ups.
            fire = !t->wake.wait_for(l, std::chrono::duration<double>(std::max(0.0, seconds)),
                                     [&t] { return t->cancelled; });
        }
        // Runs after the timer's mutex is released. _cancel_timer takes _lock and then that mutex,
        // so calling _expire with it held would take the two in the opposite order and could
        // deadlock.
        if (fire)
            _expire();
    });
    _timer = std::move(t);
}

void CorVault::_cancel_timer()
{
    std::lock_guard g(_lock);
    if (!_timer)
        return;
    {
        // The flag changes under the timer's mutex, so the thread cannot miss it between testing
        // the flag and going to sleep.
        std::lock_guard l(_timer->m);
        _timer->cancelled = true;
    }
    _timer->wake.notify_all();
    _timer.reset();
}

void CorVault::_expire()
{
    {
        std::lock_guard g(_lock);
        // While someone holds the Vault, the lock is put off by _expiry_poll seconds at a time. It
        // then comes at the first poll after the last release, not at the release itself. _until
        // stays in the past, so minutes_left shows 0 meanwhile.
        if (!_holds.empty() && is_unlocked()) {
            _start_timer(_expiry_poll);
            return;
        }
    }
    lock();
}

void CorVault::hold(Owner owner)
{
    std::lock_guard g(_lock);
    // A set, not a counter: two holds by the same owner are ended by one release.
    _holds.insert(owner);
}

void CorVault::release(Owner owner)
{
    bool lock_now;
    {
        std::lock_guard g(_lock);
        _holds.erase(owner);
        // Locks at once only for an unlock without a time limit. With a limit, the running timer
        // decides.
        lock_now = _holds.empty() && is_unlocked() && unlock_minutes() <= 0;
    }
    if (lock_now)
        lock();
}

namespace {
using Listeners = std::vector<std::pair<ListenerId, std::function<void()>>>;

void erase_listener(Listeners& list, ListenerId id)
{
    // An unknown or already removed id is ignored.
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == id) {
            list.erase(it);
            return;
        }
}

ListenerId add_listener(Listeners& list, ListenerId& next, std::function<void()> cb)
{
    list.emplace_back(next, std::move(cb));
    // Lock and unlock listeners draw from the same counter, so an id belongs to one of the two
    // lists at most.
    return next++;
}
}  // namespace

ListenerId CorVault::add_lock_listener(std::function<void()> cb)
{
    std::lock_guard g(_lock);
    return add_listener(_on_lock, _next_listener, std::move(cb));
}

void CorVault::remove_lock_listener(ListenerId id)
{
    std::lock_guard g(_lock);
    erase_listener(_on_lock, id);
}

ListenerId CorVault::add_unlock_listener(std::function<void()> cb)
{
    std::lock_guard g(_lock);
    return add_listener(_on_unlock, _next_listener, std::move(cb));
}

void CorVault::remove_unlock_listener(ListenerId id)
{
    std::lock_guard g(_lock);
    erase_listener(_on_unlock, id);
}

void CorVault::_call_all(const std::vector<std::function<void()>>& callbacks)
{
    for (const auto& cb : callbacks) {
        // Each callback has its own try block, so one that throws does not keep the later ones
        // from being called.
        try {
            if (cb)
                cb();
        } catch (const std::exception& e) {
            log(LogLevel::error, "vault listener failed: " + error_type_name(e) + ": " + e.what());
        } catch (...) {
            log(LogLevel::error, "vault listener failed");
        }
    }
}

void CorVault::lock()
{
    bool was_unlocked;
    std::vector<OpenItem> opened;
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard g(_lock);
        // Read before the key is dropped; afterwards the answer would be false and no listener
        // would be told.
        was_unlocked = is_unlocked();
        _cancel_timer();
        _until.reset();
        if (_vault)
            _vault->lock();
        _vault.reset();
        _fingerprint.clear();
        // Swapping empties the registry in one step, so two locks at the same time do not stop the
        // same item twice.
        opened.swap(_open);
        for (auto& [id, cb] : _on_lock)
            listeners.push_back(cb);
    }
    for (auto& item : opened) {
        if (auto* p = std::get_if<std::filesystem::path>(&item)) {
            _remove_temp_path(*p);
        } else {
            try {
                std::get<std::shared_ptr<OpenThing>>(item)->on_lock();
            } catch (...) {
            }
        }
    }
    // Runs even if the Vault was already locked, so a repeated lock() still clears temporary
    // files. The log line and the listeners are kept for a real change from open to locked.
    _wipe_temp();
    if (was_unlocked) {
        log(LogLevel::info, "vault locked");
        _call_all(listeners);
    }
}

void CorVault::sign_out()
{
    // Holds do not delay this, because lock() does not look at them. They are cleared below so
    // that an owner from this session cannot put off the expiry of the next one.
    lock();
    {
        std::lock_guard g(_lock);
        _keys.reset();
    }
    {
        std::lock_guard g(_lock);
        _holds.clear();
    }
}

}  // namespace cor_vault
