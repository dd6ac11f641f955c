#pragma once
// The first page of a folder, asked of the service as soon as a sign-in opens its session,
// so that the file page's first listing takes that answer instead of waiting for the
// network. One answer, for the first listing asked for after it and only while it is fresh.
#include "engine/api.h"

#include <QString>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

namespace crv::engine {

class ListingAhead {
public:
    using Answer = std::optional<Json>;
    static constexpr std::chrono::seconds FRESH{15};

    // The answer to come for page 1 of `path` at `per_page` rows; one held before is dropped.
    void expect(const QString& path, int per_page, std::shared_future<Answer> answer);
    // The held answer when this request is the one it was asked for (waiting for it while it is
    // still on its way); nothing otherwise. Any request ends the hold: later ones go to the
    // service, since the folder may have changed since.
    std::optional<Answer> take(const QString& path, int page, int per_page);
    void forget();

private:
    std::mutex _mutex;
    QString _path;
    int _per_page = 0;
    std::chrono::steady_clock::time_point _asked;
    std::optional<std::shared_future<Answer>> _answer;
};

}  // namespace crv::engine
