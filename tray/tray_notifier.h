#pragma once
// Decides which pop-up messages the tray shows; shows nothing itself.
#include "tray/tray_status.h"

#include <QString>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace crv::tray {

using SettingFn = std::function<QString(const QString& key, const QString& default_value)>;
using Message = std::pair<QString, QString>;  // title, body

class TrayNotifier {
public:
    explicit TrayNotifier(SettingFn get_setting, ClockFn clock = wall_clock, TrFn tr = default_tr_fn(),
                          double min_gap = 3.0, double problem_gap = 60.0);

    void set_tr(TrFn tr) { _tr = std::move(tr); }

    // Throws std::out_of_range for a kind that has no switch.
    bool enabled(const QString& which) const;
    std::vector<Message> on_problems(const Snapshot& snap);
    std::vector<Message> on_finished(const TransferRecord& rec);
    std::vector<Message> on_vault_locked();

private:
    SettingFn _get_setting;
    ClockFn _clock;
    TrFn _tr;
    double _min_gap;
    double _problem_gap;  // minutes
    double _last_finished = 0.0;
    std::map<QString, double> _problem_seen;
};

}  // namespace crv::tray
