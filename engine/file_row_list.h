#pragma once
// The rows held for the folder on screen, in the order they are shown when nothing
// is filtered: a list model of its own. Pages are parsed, merged and sorted, most
// of it on a worker thread, so the GUI thread only takes in a finished page.
//
// Small work (a few thousand rows) is done at once on the calling thread: it costs
// less than the trip to the worker and keeps the page's answers at once. While any
// work is queued everything queues behind it, so the order holds.
//
// Each row is held as its typed row (crv::ServiceRow); the window's map is written
// from its fields when a view asks for it.
#include "engine/file_row.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QThreadPool>

#include <memory>

namespace crv::engine {

class FileRowList : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { RowRole = Qt::UserRole + 1 };

    explicit FileRowList(QObject* parent = nullptr);
    ~FileRowList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int count() const { return static_cast<int>(_rows.size()); }
    int folders() const { return _folders; }
    const FileRow& at(int i) const { return _rows[i]; }
    const QList<FileRow>& all() const { return _rows; }
    bool busy() const { return _running || !_queue.isEmpty(); }
    int inline_limit() const { return _inline_limit; }
    void set_inline_limit(int rows) { _inline_limit = rows; }
    void set_base(const QString& base) { _base = base; }
    const QString& base() const { return _base; }

    // A page: typed rows, else JSON text (an array of the window's rows; "" is none). A replacing page
    // takes the place of all rows; another adds the rows not held yet, its folders after
    // the folders held and its files at the end. pageTaken follows (at once when small).
    void take(std::shared_ptr<const crv::ServiceRows> rows, const QString& json, bool replace);
    // A replacing page of typed rows made ready to be taken in, on any thread, for a list under
    // `base` in the order of `sort_key` and `ascending`; none without rows.
    struct MadePage;
    static std::shared_ptr<const MadePage> make_page(std::shared_ptr<const crv::ServiceRows> rows, const QString& base,
                                                     const QString& sort_key, bool ascending);
    // Takes in a page make_page made, at once: pageTaken follows. False, taking nothing, when it
    // was made for another base or order, or other work is queued: then take it as any page.
    bool take_made(const MadePage& made);
    // A page read again: the sharing and link fields of rows held are brought up to
    // date; no row is added. quietMerged follows.
    void merge(std::shared_ptr<const crv::ServiceRows> rows, const QString& json);
    // All rows again in this order; folders stay first.
    void reorder(const QString& key, bool ascending);
    void clear();

    // Where the row at `path` is held (its own path; `exact` also in case), or -1.
    int find(const QString& path, bool exact) const;
    int find_named(const QString& name) const;
    int index_of_key(const QString& key) const { return _at.value(key, -1); }
    // A changed row is stored again where its key is held; false when it is not.
    bool store(crv::ServiceRow row);

    // Shared links that run out: whether any row counts one down, the rows whose time
    // is up made private ({marked, ended}: ended when one of them was shared), and the
    // milliseconds to the next end, or -1.
    bool any_expiry(double now_ms) const;
    QVariantMap end_expired(double now_ms);
    double next_expiry_in(double now_ms) const;

    // One step of work, as the worker does it.
    struct Job {
        enum Kind { Page, Quiet, Order } kind = Page;
        std::shared_ptr<const crv::ServiceRows> rows;
        QString json;
        bool replace = false;
        quint64 generation = 0;
    };
    struct State;
    struct Result;

signals:
    void busyChanged();
    void pageTaken(bool ok, bool replace, int added);
    void quietMerged(bool ok);

private:
    void _enqueue(Job job, int estimate);
    void _pump();
    void _apply(const Result& r);
    void _reindex(int from);
    void _let_go();
    void _changed(int i);

    QList<FileRow> _rows;
    QHash<QString, int> _at;
    int _folders = 0;
    QString _base = QStringLiteral("/");
    QString _sort_key = QStringLiteral("name");
    bool _ascending = true;

    QList<Job> _queue;
    bool _running = false;
    quint64 _generation = 0;
    int _inline_limit = 300;
    QThreadPool _pool;
};

}  // namespace crv::engine
