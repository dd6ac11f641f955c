#include "engine/file_browser.h"

namespace crv::engine {

FileBrowser::FileBrowser(Services services, Workers& workers)
    : _services(std::move(services))
    , _counts(_services, workers)
    , _pictures(_services, workers, [this] { return _listing.list_generation(); })
    , _listing(_services, workers, _pictures, _counts)
    , _actions(_services, workers, _listing)
{}

}  // namespace crv::engine
