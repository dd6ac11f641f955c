#pragma once
// The link expiry and versions controllers' test seams: calls on the calling thread, the clipboard,
// the site root, the download folder, the folder opener and the clock.
#include "controllers/link_expiry_controller.h"
#include "controllers/versions_controller.h"

#include <functional>
#include <utility>

struct LinkExpiryTestAccess {
    static void set_spawn_threads(cor_link_expiry::LinkExpiryController& c, bool on) { c._spawn_threads = on; }
    static void set_clipboard(cor_link_expiry::LinkExpiryController& c, std::function<void(const QString&)> fn)
    {
        c._set_clipboard = std::move(fn);
    }
    static void set_site_root(cor_link_expiry::LinkExpiryController& c, const QString& root) { c._site_root = root; }
};

struct VersionsTestAccess {
    static void set_spawn_threads(crv::versions::VersionsController& c, bool on) { c._spawn_threads = on; }
    static void set_download_dir(crv::versions::VersionsController& c, const QString& dir) { c._download_dir = dir; }
    static void set_opener(crv::versions::VersionsController& c, std::function<void(const QUrl&)> fn)
    {
        c._opener = std::move(fn);
    }
    static void set_clock(crv::versions::VersionsController& c, std::function<double()> fn)
    {
        c._clock = std::move(fn);
    }
};
