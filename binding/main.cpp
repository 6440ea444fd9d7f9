// Module entry: registers `info`, the only export, and the worker that runs
// the engine off the JavaScript thread; a warm call from index.js reads the
// engine's last answer on the JavaScript thread instead.
#include <napi.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "binding/answer.hpp"
#include "binding/corvitor.hpp"
#include "engine/vm.hpp"
#include "support/tool_runner.hpp"
#include "techniques/techniques.hpp"

extern "C" struct uv_loop_s* uv_default_loop(void);  // exported by node

namespace NapiActive {

// What the module keeps for one environment (each worker thread that loads
// it has its own): whether the environment is still running, and the last
// warm answer handed to its JavaScript (see WarmAnswer).
struct ActiveData {
    // False once the environment is being torn down: a computation that
    // finishes after that must not touch JavaScript.
    bool value = true;
    // Held, so that no later answer can take its address while its number
    // stands for it.
    std::shared_ptr<const VM::result> shown;
    double shownNumber = 0;  // 1 for the first answer shown, then counting
};

void InitNapiActive(Napi::Env env) {
    auto* data = new ActiveData();
    env.SetInstanceData<ActiveData>(data);  // plain deletion when the env goes
    env.AddCleanupHook([data] { data->value = false; });
}

}  // namespace NapiActive

namespace {

// process.exit() makes node wait for its thread pool before the C library's
// exit handlers run, and a pool thread may be waiting for a tool; the 'exit'
// event comes before that wait, so it ends every running tool. Only on the
// main thread (whose event loop is libuv's default one): a worker's exit
// ends the worker alone, and its calls are bounded by the tool deadline.
void EndToolsOnExit(Napi::Env env) {
    uv_loop_s* loop = nullptr;
    if (napi_get_uv_event_loop(env, &loop) != napi_ok || loop != uv_default_loop()) return;
    try {
        Napi::Object process = env.Global().Get("process").As<Napi::Object>();
        Napi::Function on = process.Get("on").As<Napi::Function>();
        on.Call(process, {Napi::String::New(env, "exit"),
                          Napi::Function::New(env, [](const Napi::CallbackInfo&) { VM::tool::end_all(); })});
    } catch (const Napi::Error&) {
        // A process object that refuses the listener: the atexit handler and
        // the tool deadline remain.
    }
}

}  // namespace

namespace Corvit {

class CorvitWorker : public Napi::AsyncWorker {
public:
    // The call's options are read before the worker is made (see
    // GetCallback); the worker takes the detector that read them.
    CorvitWorker(Napi::Env env, const Corvitor& options)
        : Napi::AsyncWorker(env, "generic", Napi::Object::New(env)),
          detector(options),
          deferred(Napi::Promise::Deferred::New(env)) {}

    Napi::Promise GetPromise() const { return deferred.Promise(); }

    void Reject(Napi::Value reason) {
        try {
            deferred.Reject(reason);
        } catch (...) {}
    }
    void Resolve(Napi::Value value) {
        try {
            deferred.Resolve(value);
        } catch (...) {}
    }

protected:
    void Execute() override {
        try {
            vmInfo = detector.Compute();
        } catch (const std::exception& e) {
            errorMessage = e.what();
        } catch (...) {
            errorMessage = "Unknown error occurred.";
        }
    }

    void OnOK() override {
        Napi::Env env = Env();
        const auto* active = env.GetInstanceData<NapiActive::ActiveData>();
        if (active == nullptr || !active->value) return;
        Napi::HandleScope scope(env);
        if (!errorMessage.empty()) {
            Reject(Napi::Error::New(env, errorMessage).Value());
        } else if (vmInfo) {
            Resolve(ToObject(env, *vmInfo, detector.Explain()));
        } else {
            Reject(Napi::Error::New(env, "No info available").Value());
        }
    }

    void OnError(const Napi::Error& e) override { Reject(e.Value()); }

    // While a worker thread's environment shuts down, its pending work still
    // completes, but JavaScript can no longer run there and even opening a
    // handle scope fails. Such a completion settles nothing and only frees
    // the worker.
    void OnWorkComplete(Napi::Env env, napi_status status) override {
        const auto* active = env.GetInstanceData<NapiActive::ActiveData>();
        if (status == napi_cancelled || active == nullptr || !active->value) {
            Destroy();
            return;
        }
        try {
            Napi::AsyncWorker::OnWorkComplete(env, status);  // ends with Destroy()
        } catch (...) {
            Destroy();
        }
    }

private:
    std::string errorMessage;
    Corvitor detector;
    Napi::Promise::Deferred deferred;
    std::optional<Corvitor::VMInfo> vmInfo;
};

// A warm call from index.js, which passes the number of the answer it holds
// (0 for none): the engine's last answer was for this call's options, and
// reading it takes no worker. Returns the answer's number alone when the
// caller holds that answer already, else [number, the answer as an object
// with its evidence]; the number is negative when the call asked for the
// evidence (`explain`). index.js copies the answer for each call, with or
// without the evidence, and settles its Promise.
Napi::Value WarmAnswer(Napi::Env env, NapiActive::ActiveData& state, std::shared_ptr<const VM::result> last,
                       double held, bool explain) {
    const auto number = [&] { return Napi::Number::New(env, explain ? -state.shownNumber : state.shownNumber); };
    if (state.shown != last) {
        state.shown = std::move(last);
        state.shownNumber += 1;
    } else if (held == state.shownNumber) {
        return number();
    }
    Napi::Array pair = Napi::Array::New(env, 2);
    pair.Set(0u, number());
    pair.Set(1u, ToObject(env, Corvitor::VMInfo(*state.shown), true));
    return pair;
}

Napi::Function::Callback GetCallback() {
    return [](const Napi::CallbackInfo& info) -> Napi::Value {
        // The options first: a getter or a proxy trap that throws then
        // leaves no worker, async work or Promise behind.
        Corvitor detector(info);
        auto* state = info.Env().GetInstanceData<NapiActive::ActiveData>();
        if (state != nullptr && info.Length() >= 2 && info[1].IsNumber()) {
            if (std::shared_ptr<const VM::result> last = detector.Cached())
                return WarmAnswer(info.Env(), *state, std::move(last), info[1].As<Napi::Number>().DoubleValue(),
                                  detector.Explain());
        }
        auto* worker = new CorvitWorker(info.Env(), detector);  // a throwing constructor frees it
        worker->Queue();
        return worker->GetPromise();
    };
}

}  // namespace Corvit

static Napi::Object Init(Napi::Env env, Napi::Object exports) {
    NapiActive::InitNapiActive(env);
    VM::core::use_techniques(VM::techniques::table());
    EndToolsOnExit(env);
    exports.Set("info", Napi::Function::New(env, Corvit::GetCallback()));
    return exports;
}

NODE_API_MODULE(Corvit, Init)
