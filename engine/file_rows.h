#pragma once
// The file page's rows as the views show them: the rows held (`FileRowList`, a
// list model of its own) sorted and filtered by the search, with their ticks
// (`FileSelection`), in the order and under the search of its `order`, and the rows'
// shared links (`links`). The views read a row as a map through the `fileRow` role,
// made when it is asked for.
#include "engine/file_row_list.h"
#include "engine/file_selection.h"
#include "engine/file_rows_links.h"
#include "engine/file_rows_order.h"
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
    Q_PROPERTY(crv::engine::FileRowsOrder* order READ order CONSTANT)
    Q_PROPERTY(crv::engine::FileRowLinks* links READ links CONSTANT)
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
    const QString& base_path() const { return _list.base(); }
    void set_base_path(const QString& path);
    FileRowsOrder* order() { return &_order; }
    const FileRowsOrder* order() const { return &_order; }
    FileRowLinks* links() { return &_links; }
    bool busy() const { return _list.busy(); }
    int inline_limit() const { return _list.inline_limit(); }
    void set_inline_limit(int rows) { _list.set_inline_limit(rows); }
    // The key of the shown row at `i`.
    QString key_at(int i) const { return row_rules::key_of(_list.at(_shown[i])); }
    // The shown row at `i` (0 <= i < count()).
    const FileRow& shown_at(int i) const { return _list.at(_shown[i]); }

    // A page as JSON text (an array; "" is none); see FileRowList::take.
    void take_page(const QString& json, bool replace);
    void take_listed(const ListedPage& page, bool replace);
    // A replacing page made ahead (FileRowList::make_page): taken in at once when made for these
    // rows' folder and order, else as take_listed takes it.
    void take_made(const ListedPage& page, const FileRowList::MadePage* made);
    // A page read again: the sharing and link fields of rows held are brought up to date.
    void merge_quiet(const QString& json);
    void merge_listed(const ListedPage& page);
    Q_INVOKABLE void clear();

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

signals:
    void countChanged();
    void selectionChanged();
    void basePathChanged();
    void busyChanged();
    void pageTaken(bool ok, bool replace, int added);
    void quietMerged(bool ok);

private:
    void _filter_changed();
    void _refilter();
    void _inserted(int first, int last);
    void _held_changed(int first, int last);
    void _ticks_changed(const QString& key, bool all);
    int _shown_at(int held) const;

    FileRowList _list;
    FileSelection _selection;
    FileRowsOrder _order;
    FileRowLinks _links{_list};
    QList<int> _shown;  // held positions shown, ascending
    int _shown_folders = 0;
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
