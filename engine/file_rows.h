#pragma once
// The file page's rows as the views show them: the rows held (`FileRowList`, a
// list model of its own) sorted and filtered by the search, with their ticks
// (`FileSelection`). The views read a row as a map through the `fileRow` role,
// made when it is asked for.
#include "engine/file_row_list.h"
#include "engine/file_selection.h"
#include "engine/folder_source.h"

#include <QAbstractListModel>
#include <QList>

namespace crv::engine {

class FileRows : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int heldCount READ held_count NOTIFY countChanged)
    Q_PROPERTY(int folderCount READ folder_count NOTIFY countChanged)
    Q_PROPERTY(int selectedCount READ selected_count NOTIFY selectionChanged)
    Q_PROPERTY(crv::engine::FileSelection* selection READ selection_object CONSTANT)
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
    int held_count() const { return _list.count(); }
    int folder_count() const { return _shown_folders; }
    int selected_count() const { return _selection.count(); }
    FileSelection& selection() { return _selection; }
    FileSelection* selection_object() { return &_selection; }
    FileRowList& list() { return _list; }
    const QString& base_path() const { return _list.base(); }
    void set_base_path(const QString& path);
    const QString& sort_key() const { return _sort_key; }
    bool sort_ascending() const { return _ascending; }
    const QString& filter() const { return _filter; }
    bool busy() const { return _list.busy(); }
    int inline_limit() const { return _list.inline_limit(); }
    void set_inline_limit(int rows) { _list.set_inline_limit(rows); }
    // The key of the shown row at `i`.
    QString key_at(int i) const { return _list.at(_shown[i]).key(); }

    // A page as JSON text (an array; "" is none); see FileRowList::take.
    void take_page(const QString& json, bool replace);
    void take_listed(const ListedPage& page, bool replace);
    // A page read again: the sharing and link fields of rows held are brought up to date.
    void merge_quiet(const QString& json);
    void merge_listed(const ListedPage& page);
    Q_INVOKABLE void clear();
    // "name", "size" or "date"; folders stay first.
    Q_INVOKABLE void setSort(const QString& key, bool ascending);
    // Rows whose name holds `text`, in any case; "" shows all.
    void setFilter(const QString& text);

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
    // Whether `rows` may be moved into `folder` (row_rules::can_drop_into).
    Q_INVOKABLE bool canDropInto(const QVariant& folder, const QVariantList& rows) const;
    // The held rows' shared links (FileRowList::any_expiry and the like).
    Q_INVOKABLE bool anyExpiry(double now_ms) const { return _list.any_expiry(now_ms); }
    Q_INVOKABLE QVariantMap endExpired(double now_ms) { return _list.end_expired(now_ms); }
    Q_INVOKABLE double nextExpiryIn(double now_ms) const { return _list.next_expiry_in(now_ms); }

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
    void _refilter();
    void _inserted(int first, int last);
    void _held_changed(int first, int last);
    void _ticks_changed(const QString& key, bool all);
    int _shown_at(int held) const;

    FileRowList _list;
    FileSelection _selection;
    QList<int> _shown;  // held positions shown, ascending
    int _shown_folders = 0;
    QString _sort_key = QStringLiteral("name");
    bool _ascending = true;
    QString _filter;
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
    int sourceIndex(int i) const { return _folders ? i : i + (_source ? _source->folder_count() : 0); }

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
