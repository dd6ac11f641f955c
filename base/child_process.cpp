#include "base/child_process.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace crv {

void end_with_parent(QProcess& process)
{
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec; the setting survives the exec.
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have gone before the setting took hold.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

}  // namespace crv
