#pragma once
// The remote file browser behind the file page, made of parts that each own their state:
// the listings and the trash (`RemoteListing`), folder counts (`FolderCounts`), server
// thumbnails and the account picture (`ServerPictures`), and item operations, each a
// `FileJob` (`FileActions`). The parts run their calls on the engine's workers and answer
// through their own signals, emitted on those workers.
#include "engine/file_browser_actions.h"
#include "engine/file_browser_counts.h"
#include "engine/file_browser_listing.h"
#include "engine/file_browser_pictures.h"
#include "engine/file_browser_services.h"
#include "engine/workers.h"

namespace crv::engine {

class FileBrowser {
public:
    using Services = BrowserServices;
    using JobRow = FileActions::JobRow;

    FileBrowser(Services services, Workers& workers);

    RemoteListing& listing() { return _listing; }
    FolderCounts& counts() { return _counts; }
    ServerPictures& pictures() { return _pictures; }
    FileActions& actions() { return _actions; }

private:
    // First: the parts hold it by reference.
    Services _services;
    FolderCounts _counts;
    ServerPictures _pictures;
    RemoteListing _listing;
    // Last: its pool waits for running jobs, which use the parts above.
    FileActions _actions;
};

}  // namespace crv::engine
