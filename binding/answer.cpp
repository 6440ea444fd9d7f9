#include "binding/answer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace Corvit {

namespace {

Napi::Array Strings(Napi::Env env, const std::vector<std::string>& items) {
    Napi::Array a = Napi::Array::New(env, items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        a.Set(static_cast<std::uint32_t>(i), Napi::String::New(env, items[i]));
    return a;
}

Napi::Object Evidence(Napi::Env env, const Corvitor::VMInfo::Evidence& e) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("technique", Napi::String::New(env, e.technique));
    o.Set("points", Napi::Number::New(env, e.points));
    Napi::Array brands = Napi::Array::New(env, e.brands.size());
    for (std::size_t i = 0; i < e.brands.size(); ++i) {
        Napi::Object vote = Napi::Object::New(env);
        vote.Set("id", Napi::String::New(env, e.brands[i].id));
        vote.Set("votes", Napi::Number::New(env, e.brands[i].votes));
        brands.Set(static_cast<std::uint32_t>(i), vote);
    }
    o.Set("brands", brands);
    o.Set("source", Napi::String::New(env, e.source));
    o.Set("seen", Napi::String::New(env, e.seen));
    o.Set("weight", Napi::String::New(env, e.weight));
    return o;
}

}  // namespace

Napi::Object ToObject(Napi::Env env, const Corvitor::VMInfo& r, bool explain) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("isVM", Napi::Boolean::New(env, r.isVM));
    o.Set("brand", Napi::String::New(env, r.brand));
    o.Set("type", Napi::String::New(env, r.type));
    o.Set("conclusion", Napi::String::New(env, r.conclusion));
    o.Set("percentage", Napi::Number::New(env, static_cast<double>(r.percentage)));
    o.Set("detectedTechniques", Strings(env, r.detectedTechniques));
    Napi::Array layers = Napi::Array::New(env, r.layers.size());
    for (std::size_t i = 0; i < r.layers.size(); ++i) {
        Napi::Object layer = Napi::Object::New(env);
        layer.Set("id", Napi::String::New(env, r.layers[i].id));
        layer.Set("brand", Napi::String::New(env, r.layers[i].brand));
        layer.Set("type", Napi::String::New(env, r.layers[i].type));
        layer.Set("chain", Strings(env, r.layers[i].chain));
        if (!r.layers[i].containerId.empty()) layer.Set("containerId", Napi::String::New(env, r.layers[i].containerId));
        if (explain) layer.Set("techniques", Strings(env, r.layers[i].techniques));
        layers.Set(static_cast<std::uint32_t>(i), layer);
    }
    o.Set("layers", layers);
    if (explain) {
        Napi::Array evidence = Napi::Array::New(env, r.evidence.size());
        for (std::size_t i = 0; i < r.evidence.size(); ++i)
            evidence.Set(static_cast<std::uint32_t>(i), Evidence(env, r.evidence[i]));
        o.Set("evidence", evidence);
        o.Set("score", Napi::Number::New(env, r.score));
        o.Set("threshold", Napi::Number::New(env, r.threshold));
    }
    return o;
}

}  // namespace Corvit
