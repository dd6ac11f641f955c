#pragma once
// The widget-free state of the tray: what transfers run and just ended, and
// the snapshot the tray icon and menu draw once a second.
#include "tray/tray_text.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace crv::tray {

// What the model reads of the engine. Every member has the value of a missing
// engine member as its default, so a partial engine still works.
class TrayEngine {
public:
    virtual ~TrayEngine() = default;
    virtual QString username() const { return {}; }
    virtual bool is_connected() const { return false; }
    virtual bool offline() const { return false; }
    virtual bool sync_paused() const { return false; }
    // Empty while no sync job runs.
    virtual QString active_job_key() const { return {}; }
    // The remote folder of the first job with this key; empty when none.
    virtual QString job_remote_folder(const QString& key) const
    {
        (void)key;
        return {};
    }
    // The jobs document; nothing when the engine has no job list. May throw.
    virtual std::optional<QString> sync_jobs_json() const { return std::nullopt; }
    // The Vault UI controller, read through its properties; may be null.
    virtual QObject* vault_ui() const { return nullptr; }
    // Asks the Vault controller to read the account's keys again.
    virtual void refresh_vault_keys() const {}
};

struct StatusRow {
    QString kind = QStringLiteral("idle");
    QString title;
    QString sub;
    std::optional<double> progress;
};

struct ProblemRow {
    QString text;
};

struct RecentRow {
    QString name;
    QString direction;
    bool ok = false;
    QString when;
    QString path;
};

struct VaultLine {
    bool unlocked = false;
    int minutes = -1;
    QString text;
};

using LayoutKey =
    std::tuple<QString, bool, bool, int, bool, int, bool, bool, std::optional<std::pair<QString, bool>>, bool>;

class Snapshot {
public:
    QString state = QStringLiteral("idle");
    QString tooltip = APP_NAME;
    QString account;
    bool signed_in = false;
    bool offline = false;
    bool paused = false;
    QString header_sub;
    StatusRow status;
    // The whole reason behind a shortened `status.sub`, for the pop-up message.
    QString status_detail;
    std::vector<ProblemRow> problems;
    int problem_count = 0;
    std::vector<RecentRow> recent;
    bool show_retry = false;
    std::optional<VaultLine> vault;
    QString pause_label;
};

// What decides the menu's layout: a snapshot with another key needs the menu made again.
LayoutKey layout_key(const Snapshot& snap);

struct ActiveEntry {
    double progress = 0.0;
    long long done = 0;
    long long total = 0;
    QString message;
    double started = 0.0;
    double updated = 0.0;
};

struct TransferRecord {
    QString name;
    QString direction;
    bool ok = false;
    double when = 0.0;
    QString path;
    QString title;
    QString message;
};

struct FailureEntry {
    QString name;
    QString message;
    QString direction;
    QString verb;
    double when = 0.0;
};

// A small map that keeps its keys in the order they were first stored.
template <class V>
class OrderedMap {
public:
    V* find(const QString& key)
    {
        for (auto& kv : _items)
            if (kv.first == key)
                return &kv.second;
        return nullptr;
    }
    void put(const QString& key, V value)
    {
        if (V* v = find(key))
            *v = std::move(value);
        else
            _items.emplace_back(key, std::move(value));
    }
    bool erase(const QString& key)
    {
        for (auto it = _items.begin(); it != _items.end(); ++it)
            if (it->first == key) {
                _items.erase(it);
                return true;
            }
        return false;
    }
    void drop_first(std::size_t n) { _items.erase(_items.begin(), _items.begin() + std::min(n, _items.size())); }
    void clear() { _items.clear(); }
    std::size_t size() const { return _items.size(); }
    const std::vector<std::pair<QString, V>>& items() const { return _items; }

private:
    std::vector<std::pair<QString, V>> _items;
};

struct SyncingLine {
    QString title;
    QString sub;
    double progress = 0.0;
};

template <class E>
class EngineLink;

// The remote folder of the job whose key (local folder, line feed, remote
// folder) equals `key`, read from a jobs document; empty when none matches.
QString remote_from_jobs(const QString& jobs_json, const QString& key);

class TrayStatus {
public:
    explicit TrayStatus(std::shared_ptr<TrayEngine> engine, ClockFn clock = wall_clock, TrFn tr = default_tr_fn(),
                        int recent_limit = 5);

    // Made by the engine with itself as the only argument. A model made for a
    // QObject engine is deleted together with it, as a child would be.
    template <class E>
    requires(!std::is_convertible_v<E*, TrayEngine*>) explicit TrayStatus(E* engine)
        : TrayStatus(std::make_shared<EngineLink<E>>(engine))
    {
        if constexpr (std::is_base_of_v<QObject, E>)
            QObject::connect(engine, &QObject::destroyed, [this] { delete this; });
    }

    TrayStatus(const TrayStatus&) = delete;
    TrayStatus& operator=(const TrayStatus&) = delete;

    const std::shared_ptr<TrayEngine>& engine() const { return _engine; }
    const TrFn& tr() const { return _tr; }
    void set_tr(TrFn tr) { _tr = std::move(tr); }

    void note_path(const QString& title, const QString& folder);
    void transfer_started(const QString& title);
    void transfer_progress(const QString& title, double progress, long long done, long long total,
                           const QString& message);
    TransferRecord transfer_finished(const QString& title, bool ok, const QString& message = QString());
    void dismiss_problems();

    Snapshot snapshot();

    static constexpr std::size_t kRecentKeep = 30;

    // Whether a transfer failure waits for attention.
    bool has_failures() const;

private:
    friend struct TrayStatusTestAccess;

    // What the transfers left, copied under the lock for one snapshot.
    struct Held {
        OrderedMap<ActiveEntry> active;
        std::vector<FailureEntry> failures;
        std::vector<TransferRecord> recent;
        std::optional<double> last_ok;
    };
    // The failed and locked jobs' lines, shortened for the menu and whole for the pop-up.
    struct JobProblems {
        std::vector<ProblemRow> shown;
        std::vector<ProblemRow> whole;
    };
    Held _held() const;
    JobProblems _job_problems(const QVariantList& jobs) const;
    std::optional<VaultLine> _vault_line(bool signed_in);
    QString _last_checked(const QVariantList& jobs, std::optional<double> last_ok, double now) const;
    void _fill_status(Snapshot& snap, const JobProblems& job_problems, const Held& held,
                      const std::optional<SyncingLine>& syncing, const QVariantList& jobs, double now) const;

    bool _belongs_to_a_job() const;
    QString _job_remote() const;
    QVariantList _jobs() const;
    QString _reason(const QString& message, bool whole = false) const;
    std::optional<SyncingLine> _syncing(const QVariantList& jobs, const OrderedMap<ActiveEntry>& active, double now);
    QString _problem_title(const std::vector<ProblemRow>& job_problems, const std::vector<FailureEntry>& uploads,
                           const std::vector<FailureEntry>& others) const;
    QString _first_reason(const std::vector<ProblemRow>& job_problems, const std::vector<FailureEntry>& failures,
                          bool whole = false) const;
    QString _tooltip(const Snapshot& snap) const;

    std::shared_ptr<TrayEngine> _engine;
    ClockFn _clock;
    TrFn _tr;
    int _recent_limit;
    mutable std::recursive_mutex _lock;
    OrderedMap<ActiveEntry> _active;
    std::vector<TransferRecord> _recent;
    OrderedMap<FailureEntry> _failures;
    OrderedMap<QString> _paths;
    std::optional<double> _last_ok;
    std::optional<double> _sync_since;
    bool _keys_asked = false;

    QString t(const QString& key, const QStringList& values = {}) const { return _tr(key, values); }
};

// Reads an engine class by the members it offers; members it lacks give the
// defaults of TrayEngine.
template <class E>
class EngineLink : public TrayEngine {
public:
    explicit EngineLink(E* e) : _e(e) {}

    QString username() const override
    {
        if constexpr (requires(E * x) { x->stat_snapshot().username; })
            return _e->stat_snapshot().username;
        else if constexpr (requires(E * x) { x->stat.username; })
            return _e->stat.username;
        else
            return {};
    }
    bool is_connected() const override
    {
        if constexpr (requires(E * x) { x->stat_snapshot().is_connected; })
            return _e->stat_snapshot().is_connected;
        else if constexpr (requires(E * x) { x->stat.is_connected; })
            return _e->stat.is_connected;
        else
            return false;
    }
    bool offline() const override
    {
        if constexpr (requires(E * x) { bool(x->offline); })
            return bool(_e->offline);
        else
            return false;
    }
    bool sync_paused() const override
    {
        if constexpr (requires(E * x) { bool(x->sync_paused); })
            return bool(_e->sync_paused);
        else
            return false;
    }
    QString active_job_key() const override
    {
        if constexpr (requires(E * x) { QString(x->active_job_key); })
            return QString(_e->active_job_key);
        else
            return {};
    }
    QString job_remote_folder(const QString& key) const override
    {
        if constexpr (requires(E * x, const QString& k) { x->_config_for_key(k); }) {
            auto cfg = _e->_config_for_key(key);
            if (!cfg)
                return {};
            return QString(cfg->remote_folder);
        } else {
            // Without a job lookup the jobs document names the job's folders.
            auto doc = sync_jobs_json();
            return doc ? remote_from_jobs(*doc, key) : QString();
        }
    }
    std::optional<QString> sync_jobs_json() const override
    {
        if constexpr (requires(E * x) { QString(x->get_sync_jobs_json()); })
            return QString(_e->get_sync_jobs_json());
        else
            return std::nullopt;
    }
    QObject* vault_ui() const override
    {
        if constexpr (requires(E * x) { static_cast<QObject*>(x->vault_ui); })
            return static_cast<QObject*>(_e->vault_ui);
        else
            return nullptr;
    }

private:
    E* _e;
};
}  // namespace crv::tray
