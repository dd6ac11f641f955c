/*
 * Holds at most one pending listing under a mutex: expect() stores it, the next take() removes it
 * whether or not it fits, and forget() drops it. The wait for the network happens outside the
 * lock, so a slow answer does not block the other calls.
 */
#include "engine/listing_ahead.h"

namespace crv::engine {

void ListingAhead::expect(const QString& path, int per_page, std::shared_future<Answer> answer)
{
    std::lock_guard lock(_mutex);
    _path = path;
    _per_page = per_page;
    _asked = std::chrono::steady_clock::now();
    _answer = std::move(answer);
}

std::optional<ListingAhead::Answer> ListingAhead::take(const QString& path, int page, int per_page)
{
    std::shared_future<Answer> answer;
    {
        std::lock_guard lock(_mutex);
        if (!_answer)
            return std::nullopt;
        // An answer asked for 14.9 seconds ago still fits; at exactly 15 it no longer does.
        const bool fits =
            path == _path && page == 1 && per_page == _per_page && std::chrono::steady_clock::now() - _asked < FRESH;
        answer = std::move(*_answer);
        _answer.reset();
        if (!fits)
            return std::nullopt;
    }
    // Bounded: the call behind it has the service's time-out.
    try {
        return answer.get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ListingAhead::forget()
{
    std::lock_guard lock(_mutex);
    _answer.reset();
}

}  // namespace crv::engine
