#pragma once
// The engine's worker threads: a body that fails is logged, never thrown.
#include "base/worker_threads.h"

namespace crv::engine {

class Workers : public crv::WorkerThreads {
public:
    Workers();
};

}  // namespace crv::engine
