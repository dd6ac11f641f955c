#pragma once
// The one family of remote path forms. The service's form has no slash at
// either end and names the root with the empty text; the window's clean form
// is the same but names the root "/".
#include <QString>

namespace crv::remote_path {

// Slashes removed at both ends: the service's form.
QString normalize_api_path(const QString& path);
// `name` inside `base`, in the service's form.
QString make_full_path(const QString& base, const QString& name);
// The folder holding `path`, in the service's form ("" for an item of the root).
QString parent_of(const QString& path);

// The window's form: as the service's, but the root is "/".
QString clean_path(const QString& path);
// `name` inside `base`, in the window's form.
QString join_path(const QString& base, const QString& name);
// The folder holding `path` in the window's form; the root's own parent is the
// empty text, as the page has always had it.
QString parent_path(const QString& path);

}  // namespace crv::remote_path
