.pragma library
// The line icons' table (CorIcon.qml): each name's shapes on a 24-unit grid. A library, so one
// copy serves every icon of the window.

function circle(cx, cy, r) {
    return "M" + (cx + r) + " " + cy + "a" + r + " " + r + " 0 1 0 " + (-2 * r) + " 0a"
            + r + " " + r + " 0 1 0 " + (2 * r) + " 0z"
}

// Each entry: list of [path, mode] where mode is "s" (stroke), "f" (always filled)
// or "o" (outline that fills when `filled` is set).
function shapes(n) {
    var fileBody = "M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z M14 2v6h6"
    var shield = "M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"
    var eye = "M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z"
    var lockBody = "M5 11h14a2 2 0 0 1 2 2v7a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-7a2 2 0 0 1 2-2z"
    var repeat = "M17 1l4 4-4 4 M3 11V9a4 4 0 0 1 4-4h14 M7 23l-4-4 4-4 M21 13v2a4 4 0 0 1-4 4H3"
    switch (n) {
    case "user": return [["M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2" + circle(12, 7, 4), "s"]]
    case "folder": return [["M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z", "o"]]
    case "sync": return [["M23 4v6h-6 M1 20v-6h6 M3.51 9a9 9 0 0 1 14.85-3.36L23 10 M1 14l4.64 4.36A9 9 0 0 0 20.49 15", "s"]]
    case "transfer": return [["M7 3L3 7l4 4 M3 7h14 M17 13l4 4-4 4 M21 17H7", "s"]]
    case "drive": return [["M22 12H2 M5.45 5.11L2 12v6a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2v-6l-3.45-6.89A2 2 0 0 0 16.76 4H7.24a2 2 0 0 0-1.79 1.11z M6 16h.01 M10 16h.01", "s"]]
    case "sliders": return [["M4 21v-7 M4 10V3 M12 21v-9 M12 8V3 M20 21v-5 M20 12V3 M1 14h6 M9 8h6 M17 16h6", "s"]]
    case "info": return [[circle(12, 12, 10) + " M12 16v-4 M12 8h.01", "s"]]
    case "search": return [[circle(11, 11, 8) + " M21 21l-4.35-4.35", "s"]]
    case "upload": return [["M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4 M17 8l-5-5-5 5 M12 3v12", "s"]]
    case "download": return [["M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4 M7 10l5 5 5-5 M12 15V3", "s"]]
    case "plus": return [["M12 5v14 M5 12h14", "s"]]
    case "close": return [["M18 6L6 18 M6 6l12 12", "s"]]
    case "refresh": return [["M23 4v6h-6 M20.49 15a9 9 0 1 1-2.12-9.36L23 10", "s"]]
    case "trash": return [["M3 6h18 M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6 M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2 M10 11v6 M14 11v6", "s"]]
    case "play": return [["M6 4l14 8-14 8z", "f"]]
    case "pause": return [["M6 4h4v16H6z M14 4h4v16h-4z", "f"]]
    case "prev": return [["M19 20L9 12l10-8z M5 5h2.5v14H5z", "f"]]
    case "next": return [["M5 4l10 8-10 8z M16.5 5H19v14h-2.5z", "f"]]
    case "shuffle": return [["M16 3h5v5 M4 20L21 3 M21 16v5h-5 M15 15l6 6 M4 4l5 5", "s"]]
    case "repeat": return [[repeat, "s"]]
    case "repeat-one": return [[repeat, "s"], ["1", "t"]]
    case "volume": return [["M11 5L6 9H2v6h4l5 4V5z M19.07 4.93a10 10 0 0 1 0 14.14 M15.54 8.46a5 5 0 0 1 0 7.07", "s"]]
    case "mute": return [["M11 5L6 9H2v6h4l5 4V5z M23 9l-6 6 M17 9l6 6", "s"]]
    case "music": return [["M9 18V5l12-2v13", "s"], [circle(6, 18, 3) + circle(18, 16, 3), "o"]]
    case "doc": return [[fileBody + " M16 13H8 M16 17H8 M10 9H8", "s"]]
    case "sheet": return [[fileBody + " M8 12h8v6H8z M12 12v6 M8 15h8", "s"]]
    case "slides": return [["M2 3h20 M21 3v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V3 M7 21l5-5 5 5", "s"]]
    case "text": return [["M4 7V4h16v3 M9 20h6 M12 4v16", "s"]]
    case "image": return [["M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" + circle(8.5, 8.5, 1.5) + " M21 15l-5-5L5 21", "s"]]
    case "video": return [["M23 7l-7 5 7 5V7z M3 5h11a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H3a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2z", "s"]]
    case "file": return [["M13 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z M13 2v7h7", "s"]]
    case "archive": return [["M21 8v13H3V8 M1 3h22v5H1z M10 12h4", "s"]]
    case "more": return [[circle(5, 12, 1.9) + circle(12, 12, 1.9) + circle(19, 12, 1.9), "f"]]
    case "more-v": return [[circle(12, 5, 1.9) + circle(12, 12, 1.9) + circle(12, 19, 1.9), "f"]]
    case "alert": return [["M10.29 3.86L1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z M12 9v4 M12 17h.01", "s"]]
    case "warning": return [["M10.6 5.6L3.4 18.4a1.8 1.8 0 0 0 1.6 2.6h14a1.8 1.8 0 0 0 1.6-2.6L13.4 5.6a1.6 1.6 0 0 0-2.8 0z M12 10v4 M12 17.6h.01", "s"]]
    case "check": return [["M20 6L9 17l-5-5", "s"]]
    case "check-circle": return [["M22 11.08V12a10 10 0 1 1-5.93-9.14 M22 4L12 14.01l-3-3", "s"]]
    case "clock": return [[circle(12, 12, 10) + " M12 6v6l4 2", "s"]]
    case "bolt": return [["M13 2L3 14h9l-1 8 10-12h-9l1-8z", "o"]]
    case "hand": return [["M18 11V6a2 2 0 0 0-4 0v5 M14 10V4a2 2 0 0 0-4 0v6 M10 10.5V6a2 2 0 0 0-4 0v8 M18 8a2 2 0 1 1 4 0v6a8 8 0 0 1-8 8h-2c-2.8 0-4.5-.86-5.99-2.34l-3.6-3.6a2 2 0 0 1 2.83-2.82L7 15", "s"]]
    case "calendar": return [["M5 4h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z M16 2v4 M8 2v4 M3 10h18", "s"]]
    case "cloud": return [["M18 10h-1.26A8 8 0 1 0 9 20h9a5 5 0 0 0 0-10z", "o"]]
    case "arrow-right": return [["M5 12h14 M12 5l7 7-7 7", "s"]]
    case "arrow-up": return [["M12 19V5 M5 12l7-7 7 7", "s"]]
    case "chevron-down": return [["M6 9l6 6 6-6", "s"]]
    case "chevron-right": return [["M9 18l6-6-6-6", "s"]]
    case "chevron-left": return [["M15 18l-6-6 6-6", "s"]]
    case "chevrons-left": return [["M11 17l-5-5 5-5 M18 17l-5-5 5-5", "s"]]
    case "chevrons-right": return [["M13 17l5-5-5-5 M6 17l5-5-5-5", "s"]]
    case "menu": return [["M3 12h18 M3 6h18 M3 18h18", "s"]]
    case "list": return [["M8 6h13 M8 12h13 M8 18h13 M3 6h.01 M3 12h.01 M3 18h.01", "s"]]
    case "grid": return [["M3 3h7v7H3z M14 3h7v7h-7z M14 14h7v7h-7z M3 14h7v7H3z", "s"]]
    case "moon": return [["M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z", "o"]]
    case "sun": return [[circle(12, 12, 5) + " M12 1v2 M12 21v2 M4.22 4.22l1.42 1.42 M18.36 18.36l1.42 1.42 M1 12h2 M21 12h2 M4.22 19.78l1.42-1.42 M18.36 5.64l1.42-1.42", "s"]]
    case "edit": return [["M11 4H4a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-7 M18.5 2.5a2.12 2.12 0 0 1 3 3L12 15l-4 1 1-4z", "s"]]
    case "external": return [["M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6 M15 3h6v6 M10 14L21 3", "s"]]
    case "lock": return [[lockBody + " M7 11V7a5 5 0 0 1 10 0v4", "s"]]
    case "unlock": return [[lockBody + " M7 11V7a5 5 0 0 1 9.9-1", "s"]]
    case "link": return [["M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71 M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71", "s"]]
    case "share": return [[circle(18, 5, 3) + circle(6, 12, 3) + circle(18, 19, 3) + " M8.59 13.51l6.83 3.98 M15.41 6.51l-6.82 3.98", "s"]]
    case "clipboard": return [["M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2 M9 2h6a1 1 0 0 1 1 1v2a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1z", "s"]]
    case "copy": return [["M11 9h9a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2z M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1", "s"]]
    case "move": return [["M5 9l-3 3 3 3 M9 5l3-3 3 3 M15 19l-3 3-3-3 M19 9l3 3-3 3 M2 12h20 M12 2v20", "s"]]
    case "eye": return [[eye + circle(12, 12, 3), "s"]]
    case "eye-off": return [[eye + circle(12, 12, 3) + " M2 2l20 20", "s"]]
    case "shield": return [[shield, "s"]]
    case "shield-check": return [[shield + " M9 12l2 2 4-4", "s"]]
    case "globe": return [[circle(12, 12, 10) + " M2 12h20 M12 2a15.3 15.3 0 0 1 4 10 15.3 15.3 0 0 1-4 10 15.3 15.3 0 0 1-4-10 15.3 15.3 0 0 1 4-10z", "s"]]
    case "restore": return [["M1 4v6h6 M3.51 15a9 9 0 1 0 2.13-9.36L1 10 M12 7v5l3 2", "s"]]
    case "logout": return [["M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4 M16 17l5-5-5-5 M21 12H9", "s"]]
    case "spark": return [["M12 2l2.4 7.6L22 12l-7.6 2.4L12 22l-2.4-7.6L2 12l7.6-2.4z", "o"]]
    case "home": return [["M3 9l9-7 9 7v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z M9 22V12h6v10", "s"]]
    case "key": return [[circle(7.5, 15.5, 5.5) + " M11.4 11.6L21 2 M15.5 7.5l3 3 M18.5 4.5l3 3", "s"]]
    case "cancel": return [[circle(12, 12, 10) + " M4.93 4.93l14.14 14.14", "s"]]
    case "disc": return [[circle(12, 12, 10) + circle(12, 12, 3), "s"]]
    case "minus": return [["M5 12h14", "s"]]
    case "users": return [["M17 21v-2a4 4 0 0 0-4-4H5a4 4 0 0 0-4 4v2" + circle(9, 7, 4) + " M23 21v-2a4 4 0 0 0-3-3.87 M16 3.13a4 4 0 0 1 0 7.75", "s"]]
    case "user-plus": return [["M16 21v-2a4 4 0 0 0-4-4H5a4 4 0 0 0-4 4v2" + circle(8.5, 7, 4) + " M20 8v6 M23 11h-6", "s"]]
    }
    return []
}

var NAMES = ["user", "folder", "sync", "transfer", "drive", "sliders", "info", "search",
    "upload", "download", "plus", "close", "refresh", "trash", "play", "pause", "prev", "next", "shuffle",
    "repeat", "repeat-one", "volume", "mute", "music", "doc", "sheet", "slides", "text", "image", "video",
    "file", "archive", "more", "more-v", "alert", "check", "check-circle", "clock", "bolt", "hand",
    "calendar", "cloud", "arrow-right", "arrow-up", "chevron-down", "chevron-right", "chevron-left",
    "chevrons-left", "chevrons-right", "menu", "list", "grid", "moon", "sun", "edit", "external", "lock",
    "link", "share", "copy", "move", "eye", "shield", "globe", "restore", "logout", "spark", "home", "key",
    "cancel", "disc", "minus", "shield-check", "eye-off", "unlock", "users", "user-plus", "warning",
    "clipboard"]

// A name's shapes, made once and shared by every icon that shows it.
var made = {}
function shapesOf(n) {
    var key = String(n)
    if (!Object.prototype.hasOwnProperty.call(made, key))
        made[key] = shapes(key)
    return made[key]
}
