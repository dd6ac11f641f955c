/*
 * Turns snapshots, finished transfers and a locked Vault into title-and-body messages, giving an
 * empty list when the matching switch is off or a message of that kind went out too recently.
 */
#include "tray/tray_notifier.h"

namespace crv::tray {

TrayNotifier::TrayNotifier(SettingFn get_setting_, ClockFn clock_, TrFn tr_, double min_gap_, double problem_gap_)
    : _get_setting(std::move(get_setting_))
    , _clock(std::move(clock_))
    , _tr(std::move(tr_))
    , _min_gap(min_gap_)
    , _problem_gap(problem_gap_)
{}

bool TrayNotifier::enabled(const QString& which) const
{
    const QString value = _get_setting(NOTIFY_KEYS.at(which), NOTIFY_DEFAULTS.at(which));
    // The match is exact, so "TRUE" or an empty value counts as off.
    static const QStringList on = {"1", "true", "True", "yes", "on"};
    return on.contains(value);
}

std::vector<Message> TrayNotifier::on_problems(const Snapshot& snap)
{
    if (!enabled("problems") || snap.problem_count == 0) {
        // A snapshot without problems wipes the memory, so the same problem coming back later is
        // told at once.
        if (snap.problem_count == 0)
            _problem_seen.clear();
        return {};
    }
    const QString key = snap.status.title + QLatin1Char('|') + snap.status.sub;
    const double now = _clock();
    auto it = _problem_seen.find(key);
    // Both times are in seconds: a gap of 60 minutes mutes the same title and reason for 3600.
    if (it != _problem_seen.end() && now - it->second < _problem_gap * 60.0)
        return {};
    _problem_seen[key] = now;
    // The bubble has room for the whole reason; the menu row keeps the short one.
    const QString reason = snap.status_detail.isEmpty() ? snap.status.sub : snap.status_detail;
    QString body = snap.status.title;
    if (!reason.isEmpty())
        body += QStringLiteral(" \u00b7 ") + reason;
    return {{APP_NAME, body}};
}

std::vector<Message> TrayNotifier::on_finished(const TransferRecord& rec)
{
    if (!enabled("finished") || !rec.ok)
        return {};
    const double now = _clock();
    // A skipped message doesn't restart the gap: with 3 seconds, finishes at 10, 12 and 14 show
    // the first and third.
    if (now - _last_finished < _min_gap)
        return {};
    _last_finished = now;
    return {{APP_NAME, _tr("%1 finished", {shown_name(rec.name)})}};
}

std::vector<Message> TrayNotifier::on_vault_locked()
{
    if (!enabled("vault"))
        return {};
    return {{APP_NAME, _tr("Your Vault is locked", {})}};
}

}  // namespace crv::tray
