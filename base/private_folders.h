#pragma once
// Private folders named after the process that made them, "CorvaneSync<Role>-<pid>-<random>",
// under $XDG_RUNTIME_DIR or, when that cannot be used, the temporary folder. The process id in
// the name tells whose a folder is: the app removes its own when it ends and, at every start,
// those of processes that no longer run (ended by a crash or a kill).
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace crv {

// The folders that hold private folders: $XDG_RUNTIME_DIR when it is a folder of this user
// that only this user can enter, and the temporary folder.
QStringList private_folder_roots();

// A fresh folder "CorvaneSync<role>-<pid>-XXXXXX" (mode 0700) in the first usable root, removed
// with its contents when the process ends normally; empty when none could be made.
QString new_private_folder(const QString& role);

// Removes the private folders of this user in every root whose process is `pid`
// (remove_own_private_folders) or no longer runs (remove_private_folders_of_ended_processes).
// Only real folders owned by this user are touched; links are never followed. Returns how many went.
int remove_own_private_folders();
int remove_private_folders_of_ended_processes();

// The process id in a private folder's name, or 0 when the name is not of that form.
pid_t private_folder_pid(const QString& name);

// Process `pid` runs and has not ended as a zombie its parent has not reaped yet.
bool process_alive(qint64 pid);

}  // namespace crv
