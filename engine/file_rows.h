#pragma once
// The file page's rows: parsed, merged, sorted and filtered in C++, most of it
// on a worker thread, so the GUI thread only takes in a finished page. Each row
// is held as compact CBOR with the few keys the order and the search need; the
// views read a row as a map through the `row` role, made when it is asked for.
//
// Small work (a few thousand rows) is done at once on the calling thread: it
// costs less than the trip to the worker and keeps the page's answers at once.
// While any work is queued everything queues behind it, so the order holds.
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QThreadPool>
#include <QVariantMap>

#include <memory>

namespace crv::engine {

// The page's path forms: "/" for the root, no slash at either end.
namespace row_paths {
QString clean(const QString& path);
QString join(const QString& base, const QString& name);
// The root's parent is empty, as the page has always had it.
QString parent(const QString& path);
// A row's own path: its FullPath, else its Name under `base`.
QString of_row(const QVariantMap& row, const QString& base);
// "d:" or "f:" and the lower-cased path: one key per shown item.
QString key_of(const QVariantMap& row, const QString& base);
}  // namespace row_paths

struct FileRow {
    QByteArray cbor;  // the row's map
    QString path;     // its own path (cleaned)
    QString lower;    // its Name, lower-cased
    double size = 0;
    qint64 time = 0;
    double expires_in = 0;  // a shared link's seconds left when counted (NaN: no end)
    double expiry_t0 = 0;   // when they were counted (ms), 0 when not
    bool dir = false;
    bool shared = false;
    QString key() const;
};

class FileRows : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int heldCount READ held_count NOTIFY countChanged)
    Q_PROPERTY(int folderCount READ folder_count NOTIFY countChanged)
    Q_PROPERTY(int selectedCount READ selected_count NOTIFY selectionChanged)
    Q_PROPERTY(QString basePath READ base_path WRITE set_base_path NOTIFY basePathChanged)
    Q_PROPERTY(QString sortKey READ sort_key NOTIFY orderChanged)
    Q_PROPERTY(bool sortAscending READ sort_ascending NOTIFY orderChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int inlineLimit READ inline_limit WRITE set_inline_limit)

public:
    enum Role { RowRole = Qt::UserRole + 1, KeyRole, IsDirRole, RevRole, SelectedRole };

    explicit FileRows(QObject* parent = nullptr);
    ~FileRows() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return role_names(); }
    static QHash<int, QByteArray> role_names();

    int count() const { return static_cast<int>(_shown.size()); }
    int held_count() const { return static_cast<int>(_rows.size()); }
    int folder_count() const { return _shown_folders; }
    int selected_count() const { return static_cast<int>(_selected.size()); }
    const QString& base_path() const { return _base; }
    void set_base_path(const QString& path);
    const QString& sort_key() const { return _sort_key; }
    bool sort_ascending() const { return _ascending; }
    const QString& filter() const { return _filter; }
    bool busy() const { return _running || !_queue.isEmpty(); }
    int inline_limit() const { return _inline_limit; }
    void set_inline_limit(int rows) { _inline_limit = rows; }

    // A page of rows as JSON text (an array; "" is none). A replacing page takes the
    // place of all rows; another adds the rows not held yet, its folders after the
    // folders shown and its files at the end. pageTaken follows (at once when small).
    Q_INVOKABLE void takePage(const QString& json, bool replace);
    // A page read again: the sharing and link fields of rows held are brought up to
    // date; no row is added. quietMerged follows.
    Q_INVOKABLE void mergeQuiet(const QString& json);
    Q_INVOKABLE void clear();
    // "name", "size" or "date"; folders stay first.
    Q_INVOKABLE void setSort(const QString& key, bool ascending);
    // Rows whose name holds `text`, in any case; "" shows all.
    Q_INVOKABLE void setFilter(const QString& text);

    // The shown row at `i`, or null.
    Q_INVOKABLE QVariant get(int i) const;
    // The row held at `path` (its own path, exactly), or null.
    Q_INVOKABLE QVariant find(const QString& path) const;
    // The first row held with this name, or null.
    Q_INVOKABLE QVariant findNamed(const QString& name) const;
    // Where `path` is shown, or -1.
    Q_INVOKABLE int indexOf(const QString& path) const;
    Q_INVOKABLE int indexOfRow(const QVariant& row) const;
    // A changed row (a map from get or find) is stored again and its views read it anew.
    Q_INVOKABLE bool store(const QVariant& row);
    Q_INVOKABLE QVariantList rows() const;

    Q_INVOKABLE QString keyOf(const QVariant& row) const;
    Q_INVOKABLE QString pathOf(const QVariant& row) const;
    Q_INVOKABLE QString cleanPath(const QString& path) const { return row_paths::clean(path); }
    Q_INVOKABLE QString joinPath(const QString& base, const QString& name) const { return row_paths::join(base, name); }
    Q_INVOKABLE QString parentPath(const QString& path) const { return row_paths::parent(path); }

    // Selection, by key; it outlives a search that hides the row.
    Q_INVOKABLE bool isSelected(const QVariant& row) const;
    Q_INVOKABLE void setSelected(const QVariant& row, bool on);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void selectAllShown();
    Q_INVOKABLE QVariantList selectedRows() const;
    Q_INVOKABLE bool allShownSelected() const;

    // Whether `rows` may be moved into `folder`: never into a file, into a dragged
    // folder or a folder inside it.
    Q_INVOKABLE bool canDropInto(const QVariant& folder, const QVariantList& rows) const;

    // Shared links that run out: whether any row counts one down, the rows whose
    // time is up made private (true when one of them was shared), and the
    // milliseconds to the next end, or -1.
    Q_INVOKABLE bool anyExpiry(double now_ms) const;
    Q_INVOKABLE QVariantMap endExpired(double now_ms);
    Q_INVOKABLE double nextExpiryIn(double now_ms) const;

    // One step of work, as the worker does it.
    struct Job {
        enum Kind { Page, Quiet, Order, Filter } kind = Page;
        QString json;
        bool replace = false;
        quint64 generation = 0;
    };
    struct State;
    struct Result;

signals:
    void countChanged();
    void selectionChanged();
    void basePathChanged();
    void orderChanged();
    void filterChanged();
    void busyChanged();
    void pageTaken(bool ok, bool replace, int added);
    void quietMerged(bool ok);

private:
    void _enqueue(Job job, int estimate);
    void _pump();
    void _apply(const Result& r);
    void _reindex(int from);
    void _let_go();
    void _show(const QList<int>& shown);
    void _row_changed(int held);
    int _shown_at(int held) const;
    QVariantMap _map(int held) const;

    QList<FileRow> _rows;  // held, in the order shown when nothing is filtered
    QList<int> _shown;     // held positions shown
    QHash<QString, int> _at;
    QSet<QString> _selected;
    QList<quint32> _revs;
    int _folders = 0;
    int _shown_folders = 0;
    QString _base = QStringLiteral("/");
    QString _sort_key = QStringLiteral("name");
    bool _ascending = true;
    QString _filter;

    QList<Job> _queue;
    bool _running = false;
    quint64 _generation = 0;
    int _inline_limit = 300;
    QThreadPool _pool;
};

// The folders or the files of a FileRows, as their own list (the grid's cards and tiles).
class FileRowsPart : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(FileRows* source READ source WRITE set_source NOTIFY sourceChanged)
    Q_PROPERTY(bool folders READ folders WRITE set_folders NOTIFY sourceChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit FileRowsPart(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    FileRows* source() const { return _source; }
    void set_source(FileRows* s);
    bool folders() const { return _folders; }
    void set_folders(bool on);
    int count() const;
    // The source's shown index of this part's row `i`.
    Q_INVOKABLE int sourceIndex(int i) const { return _folders ? i : i + (_source ? _source->folder_count() : 0); }

signals:
    void sourceChanged();
    void countChanged();

private:
    void _reset();
    FileRows* _source = nullptr;
    bool _folders = true;
    int _count = 0;
};

}  // namespace crv::engine
