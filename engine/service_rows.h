#pragma once
// The check every row of a service listing passes before the engine makes a
// listing row of it: the members it reads have the types and ranges a row can
// hold, and its name is one plain path component. A row that fails is left out
// with one warning; the rest of its page stays.
#include "engine/api.h"

#include <QString>

#include <cstdint>
#include <string>

namespace crv::engine {

enum class ServiceRowKind { Folder, File, Trash };

// The largest size a row may carry: every whole number up to it is exact in the
// window's numbers (doubles).
inline constexpr std::int64_t MAX_ROW_SIZE = (std::int64_t(1) << 53) - 1;

// Why `entry` cannot become a row of its kind ("its size is negative"); empty when it can.
// Plain and total: any JSON value may be given.
std::string service_row_fault(const Json& entry, ServiceRowKind kind);

// A copy of a `folder/list` result whose `folders` and `files` hold only the entries that
// pass, with one warning for each one left out; `where` names the folder in the warnings.
// A result that is no object, or a list that is no list, comes back as it is.
Json checked_listing_result(const Json& result, const QString& where);
// The same for a `trash/list` result and its `items`.
Json checked_trash_result(const Json& result);

}  // namespace crv::engine
