// Module entry: registers `info`, the only export, which hands each call to
// the module's computation thread (binding/computations.hpp); a warm call
// from index.js reads the engine's last answer on the JavaScript thread
// instead.
#include <napi.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "binding/answer.hpp"
#include "binding/computations.hpp"
#include "binding/corvitor.hpp"
#include "engine/vm.hpp"
#include "techniques/techniques.hpp"

namespace NapiActive {

// What the module keeps for one environment (each worker thread that loads
// it has its own): its link to the computations, and the last warm answer
// handed to its JavaScript (see WarmAnswer).
struct ActiveData {
    std::shared_ptr<Corvit::ComputationLink> computations;
    // Held, so that no later answer can take its address while its number
    // stands for it.
    std::shared_ptr<const VM::result> shown;
    double shownNumber = 0;  // 1 for the first answer shown, then counting
};

void InitNapiActive(Napi::Env env) {
    auto* data = new ActiveData();
    data->computations = Corvit::LinkEnvironment(env);
    env.SetInstanceData<ActiveData>(data);  // plain deletion when the env goes
}

}  // namespace NapiActive

namespace Corvit {

// A warm call from index.js, which passes the number of the answer it holds
// (0 for none): the engine's last answer was for this call's options, and
// reading it takes no computation. Returns the answer's number alone when the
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
        // leaves no queued computation or Promise behind.
        Corvitor detector(info);
        auto* state = info.Env().GetInstanceData<NapiActive::ActiveData>();
        if (state != nullptr && info.Length() >= 2 && info[1].IsNumber()) {
            if (std::shared_ptr<const VM::result> last = detector.Cached())
                return WarmAnswer(info.Env(), *state, std::move(last), info[1].As<Napi::Number>().DoubleValue(),
                                  detector.Explain());
        }
        if (state == nullptr) throw Napi::Error::New(info.Env(), "corvit: the module is not set up here");
        return QueueComputation(info.Env(), state->computations, detector);
    };
}

}  // namespace Corvit

static Napi::Object Init(Napi::Env env, Napi::Object exports) {
    NapiActive::InitNapiActive(env);
    // Once per process: the module stays loaded (it is linked nodelete), so
    // every environment would hand the same table, and handing it waits for
    // a running computation, which would hold up a worker's require() for as
    // long as a tool runs elsewhere.
    static std::once_flag handed;
    std::call_once(handed, [] { VM::core::use_techniques(VM::techniques::table()); });
    exports.Set("info", Napi::Function::New(env, Corvit::GetCallback()));
    return exports;
}

NODE_API_MODULE(Corvit, Init)
