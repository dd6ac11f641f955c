#pragma once
// The pages a folder view holds of its folder and which answer it waits for.
#include <QObject>
#include <QString>

namespace crv::engine {

class FolderPaging : public QObject {
    Q_OBJECT
    Q_PROPERTY(int filesPage READ files_page NOTIFY pagingChanged)
    Q_PROPERTY(int filesPerPage READ files_per_page CONSTANT)
    Q_PROPERTY(bool filesHasMore READ files_has_more NOTIFY pagingChanged)
    Q_PROPERTY(bool filesLoadingMore READ files_loading_more NOTIFY pagingChanged)
    Q_PROPERTY(int filesTotal READ files_total NOTIFY pagingChanged)
    Q_PROPERTY(bool listReady READ list_ready NOTIFY pagingChanged)
    Q_PROPERTY(bool listUnreadable READ list_unreadable NOTIFY pagingChanged)
    Q_PROPERTY(QString activeListRequestKey READ active_key NOTIFY pagingChanged)

public:
    static constexpr int PER_PAGE = 200;

    explicit FolderPaging(QObject* parent = nullptr) : QObject(parent) {}

    int files_page() const { return _page; }
    int files_per_page() const { return PER_PAGE; }
    bool files_has_more() const { return _has_more; }
    bool files_loading_more() const { return _loading; }
    int files_total() const { return _total; }
    bool list_ready() const { return _ready; }
    bool list_unreadable() const { return _unreadable; }
    const QString& active_key() const { return _active_key; }

    // Page 1 of `key` is asked for: nothing is held.
    void restart(const QString& key);
    // The next page of `key` is asked for; false when there is none or one is on its way.
    bool ask_next(const QString& key);
    // Whether a later page `page` is the one waited for.
    bool waits_for(int page) const { return page == _page + 1 && _loading; }
    void taken(int page, bool has_more, int total);
    // The answer waited for came and was not taken: `first` when it was the folder's first page.
    void failed(bool first);
    // A whole list came at once.
    void whole();
    void clear();

signals:
    void pagingChanged();

private:
    int _page = 1;
    bool _has_more = false;
    bool _loading = false;
    int _total = 0;
    bool _ready = false;
    bool _unreadable = false;
    QString _active_key;
};

}  // namespace crv::engine
