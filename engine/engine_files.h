#pragma once
// Plain helpers of the remote file browser: path forms, name checks, the
// rows of the remote listing and small value readers for service answers.
#include "base/remote_path.h"
#include "base/service_row.h"
#include "engine/api.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace crv::engine::files {

// The path forms are the one family's.
using crv::remote_path::make_full_path;
using crv::remote_path::normalize_api_path;
// A listing name: not empty and no character below code 32.
bool is_valid_remote_name(const Json& name);
bool is_valid_remote_name(const QString& name);
// A name that may become one component of a local path.
bool is_safe_local_name(const QString& name);

// Truth of a JSON value: null, false, 0, empty text/array/object are false.
bool truthy(const Json& v);
// A JSON value written as text (a text as itself, "True"/"False" for flags).
QString json_text(const Json& v);
// Whole number of a JSON value: numbers cut toward zero, texts must spell a
// decimal integer (surrounding white space allowed); throws otherwise.
long long json_integer(const Json& v);

// Number of kept versions and the like: never below 0, `def` when unreadable.
long long count_of(const Json* v, long long def = 0);
// {"link_expires_in": seconds or null, "link_expiry_t0": ms or 0}.
Json row_expiry(const Json* v);

// Vault markers of a row.
QString wrapped_key_of(const Json& row);
bool is_vault_item(const Json& row);

// Answer rule of the write operations: an answer came and its status is one of `codes`.
bool status_in(const std::optional<Json>& a, std::initializer_list<long> codes);
// The service's own words when it sent any, else the fallback.
QString failure_text(const std::optional<Json>& a, const QString& fallback);
// (success, the fixed success text or the failure text) by the answer rule.
std::pair<bool, QString> outcome(const std::optional<Json>& a, std::initializer_list<long> codes,
                                 const QString& ok_text, const QString& fallback);

// The window's form of the listings' rows (crv::ServiceRow's fields).
Json folder_row(const Json& entry, const QString& name, const QString& full_path);
Json file_row(const Json& entry, const QString& name, const QString& full_path);
Json trash_row(const Json& entry);

// Stable sort: folders first, then by lower-cased name by code point.
void sort_rows(Json& rows);
void sort_rows(crv::ServiceRows& rows);

// UTF-8 bytes of `key` as lower-case hex digits.
QString key_to_hex(const QString& key);

// The clipboard, replaceable for tests and for runs without a window.
struct Clipboard {
    std::function<void(const QString&)> set;
    std::function<QString()> get;
};
Clipboard& clipboard();

// The folder that downloads of the file page go to; replaceable for tests.
std::function<QString()>& download_folder();

}  // namespace crv::engine::files
