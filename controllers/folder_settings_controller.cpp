/*
 * Sends changes of folder and file settings (links, password, colour, people) to the service and
 * reports each outcome by a Qt signal. A public method copies its arguments into a body, which
 * `_spawn` hands to the worker frame; the body calls the host through `_call`, turns a
 * SettingError into a failure signal and otherwise emits success. Setting changes answer with
 * itemSettingResult under the caller's untrimmed path, so a listener can match it to its item,
 * while the people methods share `_people_call` and answer with peopleResult under the folder id.
 */
#include "controllers/folder_settings_controller.h"
#include "base/service_row.h"

#include "base/json_truthy.h"

#include "controllers/setting_answers.h"
#include "base/json_text.h"

#include <limits>

namespace cor_folder_settings {

namespace {

QString bit(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

// Strips slashes at both ends and keeps the inner ones: "/A/B/" gives from 1 and to 4, so "A/B". A
// path of slashes alone leaves from equal to to and gives an empty string.
QString api_path(const QString& path)
{
    int from = 0;
    int to = path.size();
    while (from < to && path[from] == '/')
        ++from;
    while (to > from && path[to - 1] == '/')
        --to;
    return path.mid(from, to - from);
}

// Accepts the limit as an integer, a fraction or decimal text, and falls back to 3 for anything
// else. Negative numbers pass through unchanged.
int people_limit(const Json& max)
{
    constexpr int fallback = 3;
    if (!crv::json_truthy(max))
        return fallback;
    if (max.is_number_integer()) {
        // Read wide first, so 3000000000 is seen to be out of range and becomes 3 instead of a
        // wrapped int.
        const auto v = max.get<long long>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return fallback;
        return static_cast<int>(v);
    }
    if (max.is_number_float()) {
        const double d = max.get<double>();
        // Bounds one past the int range let 2147483647.9 through, to be cut to 2147483647. NaN
        // fails both comparisons, hence the negated form; casting it or an out-of-range double
        // would be undefined.
        if (!(d > std::numeric_limits<int>::min() - 1.0 && d < std::numeric_limits<int>::max() + 1.0))
            return fallback;
        return static_cast<int>(d);  // the fraction goes
    }
    if (max.is_string()) {
        bool ok = false;
        // The whole text must be an integer: " 5 " gives 5, but "4.5" gives 3, although the number
        // 4.5 gives 4.
        const int v = QString::fromStdString(max.get<std::string>()).trimmed().toInt(&ok, 10);
        return ok ? v : fallback;
    }
    return fallback;
}

FolderSettingsController::FolderSettingsController(std::unique_ptr<SharingHost> host, QObject* parent)
    : QObject(parent)
    , _host(std::move(host))
    , _frame("cor_folder_settings", "folder settings worker failed")
{}

FolderSettingsController::~FolderSettingsController()
{
    // Bodies use this object and `_host`, so they are joined before the members are destroyed.
    _frame.join_all();
}

void FolderSettingsController::_spawn(std::function<void()> body, const char* name)
{
    _frame.spawn(std::move(body), name, !_spawn_threads);
}

Json FolderSettingsController::_call(const QString& op, const ApiParams& params)
{
    return api_result(_host->api_get(op, params));
}

// Both flags go out in each call, so the caller must pass the current state of the one it isn't
// changing. The key only selects which flag is reported back: "sharedLink" reports shared, any
// other key reports upload.
void FolderSettingsController::set_folder_links(const QString& path, bool shared, bool upload, const QString& key)
{
    _spawn(
        [this, path, shared, upload, key] {
            const QString value = bit(key == QLatin1String("sharedLink") ? shared : upload);
            try {
                _call("folder/setting",
                      {{"folder_path", api_path(path)}, {"fld_public", shared ? 1 : 0}, {"filedrop", upload ? 1 : 0}});
            } catch (const SettingError& e) {
                // The value here is the one asked for, not the one in force before the failed
                // call.
                emit itemSettingResult(path, key, false, QString::fromStdString(e.text), value);
                return;
            }
            emit itemSettingResult(path, key, true, {}, value);
        },
        "CorFolderLinks");
}

void FolderSettingsController::set_file_sharing(const QString& path, const QString& file_code, bool shared)
{
    _spawn(
        [this, path, file_code, shared] {
            // The service's flag is the inverse of ours: shared true sends only_me 0 but reports
            // "1".
            ApiParams params{{"file_path", api_path(path)}, {"only_me", shared ? 0 : 1}};
            if (!file_code.isEmpty())
                params.append({crv::service_keys::FILE_CODE, file_code});
            try {
                _call("file/only_me", params);
            } catch (const SettingError& e) {
                emit itemSettingResult(path, "sharedLink", false, QString::fromStdString(e.text), bit(shared));
                return;
            }
            emit itemSettingResult(path, "sharedLink", true, {}, bit(shared));
        },
        "CorFileSharing");
}

void FolderSettingsController::set_password(const QString& path, bool is_folder, const QString& password)
{
    _spawn(
        [this, path, is_folder, password] {
            const QString op = is_folder ? "folder/set_password" : "file/set_password";
            const QString path_key = is_folder ? "folder_path" : "file_path";
            try {
                _call(op, {{path_key, api_path(path)}, {"password", password}});
            } catch (const SettingError& e) {
                emit itemSettingResult(path, "password", false, QString::fromStdString(e.text), {});
                return;
            }
            // The signal carries only whether a password is now set, not its text; an empty
            // password is sent too and reports "0".
            emit itemSettingResult(path, "password", true, {}, bit(!password.isEmpty()));
        },
        "CorFolderPassword");
}

void FolderSettingsController::set_color(const QString& fld_id, const QString& path, const QString& hex_color)
{
    _spawn(
        [this, fld_id, path, hex_color] {
            QString color = hex_color;
            color.remove('#');
            ApiParams params;
            // An empty id or "0" names no folder, so the path identifies it instead.
            if (!fld_id.isEmpty() && fld_id != QLatin1String("0"))
                params = {{"fld_id", fld_id}, {"color", color}};
            else
                params = {{"folder_path", api_path(path)}, {"color", color}};
            Json result;
            try {
                result = _call("folder/color", params);
            } catch (const SettingError& e) {
                emit itemSettingResult(path, "color", false, QString::fromStdString(e.text), {});
                return;
            }
            // The colour reported is the one in the answer, not the one requested; without a
            // usable fld_color it stays empty.
            QString value;
            const auto it = result.find("fld_color");
            if (it != result.end() && crv::json_truthy(*it))
                value = QString::fromStdString(value_text(*it));
            emit itemSettingResult(path, "color", true, {}, value);
        },
        "CorFolderColor");
}

// Runs inside the worker body. A missing or non-array users gives "[]", and a missing max becomes
// null, which yields the limit 3.
void FolderSettingsController::_people_out(const QString& fld_id, const Json& result)
{
    Json users = Json::array();
    const auto u = result.find("users");
    if (u != result.end() && u->is_array())
        for (const auto& name : *u)
            users.push_back(value_text(name));
    const auto m = result.find("max");
    const int limit = people_limit(m == result.end() ? Json() : *m);
    emit peopleResult(fld_id, true, QString::fromStdString(crv::compact_json(users)), limit, {});
}

void FolderSettingsController::_people_call(const QString& fld_id, const QString& op, const ApiParams& params)
{
    _spawn(
        [this, fld_id, op, params] {
            // Any fld_id among the params is dropped before ours is added, so the request holds
            // exactly one and it matches the id in the signal.
            ApiParams sent;
            for (const auto& p : params)
                if (p.first != QLatin1String("fld_id"))
                    sent.append(p);
            sent.append({"fld_id", fld_id});
            Json result;
            try {
                result = _call(op, sent);
            } catch (const SettingError& e) {
                // A failure reports limit 0, unlike the 3 of an answer that lacks a limit.
                emit peopleResult(fld_id, false, "[]", 0, QString::fromStdString(e.text));
                return;
            }
            _people_out(fld_id, result);
        },
        "CorFolderPeople");
}

void FolderSettingsController::people_list(const QString& fld_id)
{
    _people_call(fld_id, "folder/people", {});
}

void FolderSettingsController::people_add(const QString& fld_id, const QString& username)
{
    _people_call(fld_id, "folder/people_add", {{"username", username.trimmed()}});
}

void FolderSettingsController::people_remove(const QString& fld_id, const QString& username)
{
    _people_call(fld_id, "folder/people_remove", {{"username", username.trimmed()}});
}

void FolderSettingsController::people_remove_all(const QString& fld_id)
{
    // Uses the same operation as removing one person, with the all flag in place of a username.
    _people_call(fld_id, "folder/people_remove", {{"all", 1}});
}

}  // namespace cor_folder_settings
