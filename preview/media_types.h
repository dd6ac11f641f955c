#pragma once
// Names, kinds and media types shared by every preview road.
#include <QString>

namespace crv::preview {

// Lower-cased text after the last dot of the last path component; dots that
// open the component do not count. Empty when there is none.
QString extension_of(const QString& name);
// The caller's name, or the last component of the remote path.
QString display_name(const QString& name, const QString& remote_path);
// "image", "video", "audio", "text" or "document", by the one kind table (base/file_kinds.h).
QString kind_for_name(const QString& name);
// The media type the preview proxy serves a file under.
QString media_mime_for_name(const QString& name, const QString& kind);
// Whether the in-process player streams this container (ext lower case, no dot).
bool can_stream_natively(const QString& ext, const QString& kind);
// The viewer's page for a document: viewer + "embedded=1&url=" + the encoded source.
QString document_viewer_url(const QString& viewer, const QString& source);
// A URL as it may appear in the log: a loopback address loses its path (which
// holds a token), any other one its query and fragment (which may hold keys).
QString loggable_url(const QString& url);
// Whether an address may be handed to another application: https, or our own
// preview proxy at 127.0.0.1:own_port (0: none running).
bool may_open_outside(const QString& url, int own_port);
// Display name of an outside player's path: its last component without extension.
QString external_player_name(const QString& player_path);

}  // namespace crv::preview
