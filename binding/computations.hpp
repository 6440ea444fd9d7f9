// Where the module's computations run: on one thread of the module's own for
// the whole process, in place of node's thread pool, one call after another
// in the order they came. The answers are the process's (each probe runs at
// most once per process), not an environment's, so no environment waits
// for a computation when it ends: worker.terminate() returns at once, the
// computation goes on, and a later call anywhere gets its answers. Node
// waits for its pool, not for this thread, when the process exits; the
// module's exit handler then kills the running tools and waits for the
// computation, which ends within milliseconds once no tool runs.
//
// Every environment that loads the module keeps a link to it, through which
// the answers come back to that environment's JavaScript thread.
#pragma once

#include <napi.h>

#include <memory>

#include "binding/corvitor.hpp"

namespace Corvit {

// One environment's end of the computations, made when the module loads in
// it, dropped with it.
struct ComputationLink;
std::shared_ptr<ComputationLink> LinkEnvironment(Napi::Env env);

// Queues a computation of the detector's options; the Promise settles on the
// environment's JavaScript thread, unless the environment ends first.
Napi::Promise QueueComputation(Napi::Env env, const std::shared_ptr<ComputationLink>& link, const Corvitor& detector);

}  // namespace Corvit
