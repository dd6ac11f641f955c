#pragma once
// The media window's source, seek state and widgets, for its tests.
#include "preview/native_media_player.h"

struct NativeMediaPlayerTestAccess {
    static const QString& url(const NativeMediaPlayer& p) { return p._url; }
    static const QString& fallback_url(const NativeMediaPlayer& p) { return p._fallback_url; }
    static bool seeking(const NativeMediaPlayer& p) { return p._seeking; }
    static const PlayerControls& ui(const NativeMediaPlayer& p) { return p._ui; }
};
