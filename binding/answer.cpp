/*
 * Copies one result record into a new JavaScript object: the plain fields first, then the
 * technique names and the layers as arrays in the order of their vectors. The strings are copied,
 * so the object does not depend on the record afterwards.
 */
#include "binding/answer.hpp"

#include <cstdint>

namespace Corvit {

Napi::Object ToObject(Napi::Env env, const Corvitor::VMInfo& r) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("isVM", Napi::Boolean::New(env, r.isVM));
    o.Set("brand", Napi::String::New(env, r.brand));
    o.Set("type", Napi::String::New(env, r.type));
    o.Set("conclusion", Napi::String::New(env, r.conclusion));
    o.Set("percentage", Napi::Number::New(env, static_cast<double>(r.percentage)));
    Napi::Array techniques = Napi::Array::New(env);
    for (std::size_t i = 0; i < r.detectedTechniques.size(); ++i)
        techniques.Set(static_cast<std::uint32_t>(i), Napi::String::New(env, r.detectedTechniques[i]));
    o.Set("detectedTechniques", techniques);
    Napi::Array layers = Napi::Array::New(env);
    // Index 0 stays the innermost layer, as in the record. With no layers the loop adds nothing
    // and the caller still gets an empty array.
    for (std::size_t i = 0; i < r.layers.size(); ++i) {
        Napi::Object layer = Napi::Object::New(env);
        layer.Set("id", Napi::String::New(env, r.layers[i].id));
        layer.Set("brand", Napi::String::New(env, r.layers[i].brand));
        layer.Set("type", Napi::String::New(env, r.layers[i].type));
        layers.Set(static_cast<std::uint32_t>(i), layer);
    }
    o.Set("layers", layers);
    return o;
}

}  // namespace Corvit
