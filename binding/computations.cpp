#include "binding/computations.hpp"

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "binding/answer.hpp"
#include "support/tool_runner.hpp"

namespace Corvit {

struct ComputationLink {
    // Under `lock`: whether answers may still be handed to the environment,
    // and how (null once node has finalized it).
    std::mutex lock;
    bool open = true;
    napi_threadsafe_function deliver = nullptr;

    // On the environment's JavaScript thread only.
    bool running = true;      // false once the environment is torn down
    std::size_t waiting = 0;  // calls not yet settled: the loop is kept alive while any are
};

namespace {

struct Call {
    std::shared_ptr<ComputationLink> link;
    Corvitor detector;
    napi_deferred deferred;
    std::optional<Corvitor::VMInfo> answer;
    std::string error;
};

// --- The thread ------------------------------------------------------------------
// Made on the first computation, never destroyed (so that nothing of it is
// torn down under a computation while the process exits), ended and joined
// by the exit handler, which it registers then. The computation's own state
// must outlive that handler too: what exists before the first computation
// is destroyed after it, and the statics that a computation makes on its way
// are never destroyed (the vendor table of techniques/cpuid.cpp).

class ComputationThread {
public:
    static ComputationThread& Get() {
        static ComputationThread* const thread = new ComputationThread();
        return *thread;
    }

    // False when no thread could be had, or the process is exiting.
    bool Push(Call* call) {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return false;
        if (!started_) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::exception&) {
                return false;
            }
            started_ = true;
            std::atexit(AtExit);
        }
        queue_.push_back(call);
        wake_.notify_one();
        return true;
    }

private:
    ComputationThread() = default;

    void Run() {
        // Signals go to node's threads, never to this one.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            Call* call;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                call = queue_.front();
                queue_.pop_front();
            }
            if (Open(*call->link)) Compute(*call);
            Deliver(call);
        }
    }

    static bool Open(ComputationLink& link) {
        std::lock_guard<std::mutex> hold(link.lock);
        return link.open;
    }

    static void Compute(Call& call) {
        try {
            call.answer = call.detector.Compute();
        } catch (const std::exception& e) {
            call.error = e.what();
        } catch (...) {
            call.error = "Unknown error occurred.";
        }
    }

    // Hands the call back to its environment, or drops it when that is gone.
    static void Deliver(Call* call) {
        bool handed = false;
        {
            std::lock_guard<std::mutex> hold(call->link->lock);
            if (call->link->open && call->link->deliver)
                handed = napi_call_threadsafe_function(call->link->deliver, call, napi_tsfn_nonblocking) == napi_ok;
        }
        if (!handed) delete call;
    }

    // The process exits: no more computations; the tools of the running one
    // are killed, so that it ends within milliseconds, and it is waited for.
    static void AtExit() {
        ComputationThread& self = Get();
        {
            std::lock_guard<std::mutex> hold(self.lock_);
            self.stopping_ = true;
        }
        self.wake_.notify_all();
        VM::tool::end_all();
        if (self.thread_.joinable() && self.thread_.get_id() != std::this_thread::get_id()) self.thread_.join();
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Call*> queue_;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// --- The environment's side ----------------------------------------------------------

// On the environment's thread: settles the call's Promise. Without an
// environment (node is finalizing the link), only frees the call.
void Settle(napi_env env, napi_value, void*, void* data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    if (env == nullptr) return;
    ComputationLink& link = *call->link;
    if (--link.waiting == 0 && link.deliver) napi_unref_threadsafe_function(env, link.deliver);
    if (!link.running) return;
    try {
        Napi::HandleScope scope(env);
        if (!call->error.empty()) {
            napi_reject_deferred(env, call->deferred, Napi::Error::New(env, call->error).Value());
        } else if (call->answer) {
            napi_resolve_deferred(env, call->deferred, ToObject(env, *call->answer, call->detector.Explain()));
        } else {
            napi_reject_deferred(env, call->deferred, Napi::Error::New(env, "No info available").Value());
        }
    } catch (...) {
        // JavaScript can no longer run here: the environment is ending.
    }
}

// Node finalizes the link when the environment ends: nothing is handed to
// it any more.
void Finalize(napi_env, void* data, void*) {
    std::unique_ptr<std::shared_ptr<ComputationLink>> held(static_cast<std::shared_ptr<ComputationLink>*>(data));
    std::lock_guard<std::mutex> hold((*held)->lock);
    (*held)->open = false;
    (*held)->deliver = nullptr;
}

}  // namespace

std::shared_ptr<ComputationLink> LinkEnvironment(Napi::Env env) {
    auto link = std::make_shared<ComputationLink>();
    env.AddCleanupHook([link] {
        link->running = false;
        std::lock_guard<std::mutex> hold(link->lock);
        link->open = false;
    });
    return link;
}

Napi::Promise QueueComputation(Napi::Env env, const std::shared_ptr<ComputationLink>& link, const Corvitor& detector) {
    if (!link->deliver) {
        auto* held = new std::shared_ptr<ComputationLink>(link);
        napi_threadsafe_function deliver = nullptr;
        const napi_status made = napi_create_threadsafe_function(
            env, nullptr, nullptr, Napi::String::New(env, "corvit"), 0, 1, held, Finalize, nullptr, Settle, &deliver);
        if (made != napi_ok) {
            delete held;
            NAPI_THROW_IF_FAILED(env, made, Napi::Promise::Deferred::New(env).Promise());
        }
        napi_unref_threadsafe_function(env, deliver);
        std::lock_guard<std::mutex> hold(link->lock);
        link->deliver = deliver;
    }
    napi_deferred deferred = nullptr;
    napi_value promise = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_create_promise(env, &deferred, &promise), Napi::Promise());
    auto* call = new Call{link, detector, deferred, std::nullopt, {}};
    if (!ComputationThread::Get().Push(call)) {
        delete call;
        napi_reject_deferred(env, deferred,
                             Napi::Error::New(env,
                                              "corvit: no thread to compute on (the process is exiting, or "
                                              "out of threads)")
                                 .Value());
        return Napi::Promise(env, promise);
    }
    if (link->waiting++ == 0) napi_ref_threadsafe_function(env, link->deliver);
    return Napi::Promise(env, promise);
}

}  // namespace Corvit
