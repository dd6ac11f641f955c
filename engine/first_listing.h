#pragma once
// The root's first page as the window's light shell draws it before the file page is made:
// the rows the listing ahead brought (see ListingAhead), held in a rows model of their own.
// Only the sign-in that asked for them counts: each check that starts is a new turn, and a
// failed sign-in, a sign-out or another account's check drops what an earlier one brought.
// The file page still takes its own first listing; once it shows its rows, these go.
#include "engine/file_rows.h"
#include "engine/folder_source.h"

#include <QMutex>
#include <QObject>

#include <optional>

namespace crv::engine {

class RemoteListing;

class FirstListing : public QObject {
    Q_OBJECT
    Q_PROPERTY(crv::engine::FileRows* rows READ rows CONSTANT)
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(int total READ total NOTIFY stateChanged)
    Q_PROPERTY(bool hasMore READ has_more NOTIFY stateChanged)

public:
    // Nothing to come; a sign-in's check under way; its rows asked for (they come with one
    // answer of the service); the rows are here.
    enum State { None, Checking, Listing, Ready };
    Q_ENUM(State)

    // `listing` tells what it asked ahead and what came; none for a stand-in fed by hand.
    explicit FirstListing(RemoteListing* listing = nullptr, QObject* parent = nullptr);

    FileRows* rows() { return &_rows; }
    int state() const { return _state; }
    int total() const { return _total; }
    bool has_more() const { return _has_more; }

    // A sign-in's check starts: what an earlier one brought goes. The turn to ask ahead with.
    quint64 expect();
    // The check of `turn` passed and the root's first page is asked for.
    void asked(quint64 turn);
    // The first page of `turn` came; `ok` false when no rows came (the service gave none).
    void take(const ListedPage& page, quint64 turn, bool ok);
    // A sign-in failed, or the account signed out: nothing shows, and nothing asked before comes.
    void forget();
    // The file page shows its own rows now.
    Q_INVOKABLE void release() { forget(); }
    // Takes the first page now when it came and its word still waits in the queue: the shell
    // makes its listing with the rows, rather than binding them again a moment later.
    Q_INVOKABLE void take_arrived();

signals:
    void stateChanged();

private:
    void _set(State state);

    // The last page that came, as the listing's worker told it, and its rows made ready there
    // to be taken in (the GUI thread took a first page a few milliseconds to make them).
    struct Arrived {
        ListedPage page;
        quint64 turn = 0;
        bool ok = false;
        std::shared_ptr<const FileRowList::MadePage> made;
    };
    // The rows made ahead for `page` of `turn`, if they are the ones that came.
    std::shared_ptr<const FileRowList::MadePage> _made_for(const ListedPage& page, quint64 turn);
    void _take(const ListedPage& page, quint64 turn, bool ok, const std::shared_ptr<const FileRowList::MadePage>& made);
    QMutex _arrived_lock;
    std::optional<Arrived> _arrived;

    FileRows _rows;
    // The folder and order the rows are made for, read by the listing's worker.
    const QString _base = QStringLiteral("/");
    const QString _sort_key = _rows.order()->sort_key();
    const bool _ascending = _rows.order()->sort_ascending();
    State _state = None;
    quint64 _turn = 0;
    int _total = 0;
    bool _has_more = false;
};

}  // namespace crv::engine
