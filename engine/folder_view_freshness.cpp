/*
 * Tracks how old the listing is and whether a quiet read is on its way. A quiet read holds its
 * path until end_quiet, forget or the guard timer clears it, so callers must end it once answered.
 * Both listed and reread renew the time, but only listed records who answered.
 */
#include "engine/folder_view_freshness.h"

#include <QDateTime>

namespace crv::engine {

namespace {

double now_ms()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
}

}  // namespace

FolderFreshness::FolderFreshness(QObject* parent) : QObject(parent)
{
    _quiet_guard.setSingleShot(true);
    _quiet_guard.setInterval(QUIET_GUARD_MS);
    // A quiet read whose answer never comes is given up: the next read is an ordinary one.
    connect(&_quiet_guard, &QTimer::timeout, this, [this] {
        _quiet_path.clear();
        emit freshnessChanged();
    });
}

void FolderFreshness::set_last_listed_at(double ms)
{
    _last_listed_at = ms;
    emit freshnessChanged();
}

void FolderFreshness::start_quiet(const QString& path)
{
    _quiet_path = path;
    // Starting a running timer restarts it, so a newer quiet read gets the full 20 seconds.
    _quiet_guard.start();
    emit freshnessChanged();
}

void FolderFreshness::end_quiet()
{
    _quiet_path.clear();
    _quiet_guard.stop();
    emit freshnessChanged();
}

void FolderFreshness::listed(bool by_service)
{
    _last_listed_at = now_ms();
    _reachable = by_service;
    emit freshnessChanged();
}

void FolderFreshness::reread()
{
    _last_listed_at = now_ms();
    emit freshnessChanged();
}

bool FolderFreshness::stale() const
{
    // Zero means not listed yet, which is not stale; a listing made at 100000 turns stale just
    // after 130000.
    return _last_listed_at > 0 && now_ms() - _last_listed_at > STALE_AFTER_MS;
}

bool FolderFreshness::first_show()
{
    if (_first_show_done)
        return false;
    _first_show_done = true;
    emit freshnessChanged();
    return true;
}

void FolderFreshness::forget()
{
    _quiet_guard.stop();
    _quiet_path.clear();
    _first_show_done = false;
    _reachable = true;
    emit freshnessChanged();
}

}  // namespace crv::engine
