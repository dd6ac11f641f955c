/*
 * Hands every question about links' end dates to the row list, which must outlive this object:
 * only a reference is kept.
 */
#include "engine/file_rows_links.h"

#include "engine/file_row_list.h"

namespace crv::engine {

bool FileRowLinks::anyExpiry(double now_ms) const
{
    return _list.any_expiry(now_ms);
}

QVariantMap FileRowLinks::endExpired(double now_ms)
{
    return _list.end_expired(now_ms);
}

double FileRowLinks::nextExpiryIn(double now_ms) const
{
    return _list.next_expiry_in(now_ms);
}

}  // namespace crv::engine
