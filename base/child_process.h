#pragma once
// Child processes that cannot outlive the program.
class QProcess;

namespace crv {

// Before `process` starts: the child gets SIGTERM when the thread that starts it
// ends, and so when the program ends however it ends (a kill -9 included). Start
// such a child only on a thread that lives as long as the child may.
void end_with_parent(QProcess& process);

}  // namespace crv
