#include "engine/first_listing.h"

#include "engine/file_browser_listing.h"

namespace crv::engine {

FirstListing::FirstListing(RemoteListing* listing, QObject* parent) : QObject(parent)
{
    _rows.set_base_path(_base);
    // Taken in at once for a first page's size; Ready once the model holds them.
    connect(&_rows, &FileRows::pageTaken, this, [this](bool ok, bool, int) {
        if (_state == Listing)
            _set(ok ? Ready : None);
    });
    if (!listing)
        return;
    // The listing tells from its workers. What comes is kept as it comes, on the worker, with its
    // rows made ready there (before its word is queued for this thread: the word takes them), for
    // take_arrived too.
    connect(listing, &RemoteListing::aheadAsked, this, &FirstListing::asked, Qt::QueuedConnection);
    connect(
        listing, &RemoteListing::aheadListed, this,
        [this](const ListedPage& page, quint64 turn, bool ok) {
            auto made = ok ? FileRowList::make_page(page.rows, _base, _sort_key, _ascending) : nullptr;
            QMutexLocker lock(&_arrived_lock);
            _arrived = Arrived{page, turn, ok, std::move(made)};
        },
        Qt::DirectConnection);
    connect(listing, &RemoteListing::aheadListed, this, &FirstListing::take, Qt::QueuedConnection);
}

quint64 FirstListing::expect()
{
    forget();
    _set(Checking);
    return _turn;
}

void FirstListing::asked(quint64 turn)
{
    if (turn == _turn && _state == Checking)
        _set(Listing);
}

void FirstListing::take(const ListedPage& page, quint64 turn, bool ok)
{
    _take(page, turn, ok, _made_for(page, turn));
}

std::shared_ptr<const FileRowList::MadePage> FirstListing::_made_for(const ListedPage& page, quint64 turn)
{
    QMutexLocker lock(&_arrived_lock);
    if (!_arrived || _arrived->turn != turn || _arrived->page.rows != page.rows)
        return nullptr;
    return _arrived->made;
}

void FirstListing::_take(const ListedPage& page, quint64 turn, bool ok,
                         const std::shared_ptr<const FileRowList::MadePage>& made)
{
    if (turn != _turn || (_state != Checking && _state != Listing))
        return;
    if (!ok) {
        _set(None);
        return;
    }
    _total = page.total;
    _has_more = page.has_more;
    _set(Listing);
    emit stateChanged();
    _rows.take_made(page, made.get());
}

void FirstListing::take_arrived()
{
    std::optional<Arrived> got;
    {
        QMutexLocker lock(&_arrived_lock);
        got.swap(_arrived);
    }
    // Its word, when it comes, finds the turn taken; an earlier turn's page is not taken.
    if (got)
        _take(got->page, got->turn, got->ok, got->made);
}

void FirstListing::forget()
{
    // No turn asked before this one matches from now on.
    ++_turn;
    {
        QMutexLocker lock(&_arrived_lock);
        _arrived.reset();
    }
    _total = 0;
    _has_more = false;
    _rows.clear();
    _set(None);
}

void FirstListing::_set(State state)
{
    if (state == _state)
        return;
    _state = state;
    emit stateChanged();
}

}  // namespace crv::engine
