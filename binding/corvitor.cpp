#include "binding/corvitor.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "engine/options.hpp"

namespace Corvit {

namespace {

// Past this length an array is read through the index keys it and its
// prototypes have, so that a sparse array with a length of 2^32-1 does not
// hold the JavaScript thread for minutes; holes would be skipped either way.
constexpr std::uint32_t dense_read_limit = 1u << 20;

// Every key of the object and of its prototypes, enumerable or not, as
// strings; symbols left out. A dense read visits the same elements.
Napi::Array all_keys(const Napi::Object& object) {
    napi_value keys = nullptr;
    const napi_status status = napi_get_all_property_names(object.Env(), object, napi_key_include_prototypes,
                                                           napi_key_skip_symbols, napi_key_numbers_to_strings, &keys);
    NAPI_THROW_IF_FAILED(object.Env(), status, Napi::Array());
    return Napi::Array(object.Env(), keys);
}

bool is_index_key(const std::string& key, std::uint32_t length, std::uint32_t& index) {
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v >= length) return false;
    index = static_cast<std::uint32_t>(v);
    return true;
}

void take_string(const Napi::Value& element, std::vector<std::string>& names) {
    if (element.IsString()) names.push_back(element.As<Napi::String>().Utf8Value());
}

// The strings of an array in index order; anything else reads as no names.
std::vector<std::string> read_names(const Napi::Value& value) {
    std::vector<std::string> names;
    if (!value.IsArray()) return names;
    const Napi::Array array = value.As<Napi::Array>();
    const std::uint32_t length = array.Length();
    if (length <= dense_read_limit) {
        for (std::uint32_t i = 0; i < length; ++i) take_string(array.Get(i), names);
        return names;
    }
    const Napi::Array keys = all_keys(array);
    const std::uint32_t count = keys.Length();
    std::vector<std::uint32_t> indices;
    for (std::uint32_t k = 0; k < count; ++k) {
        const Napi::Value key = keys.Get(k);
        std::uint32_t index = 0;
        if (key.IsString() && is_index_key(key.As<Napi::String>().Utf8Value(), length, index)) indices.push_back(index);
    }
    // In index order, each once: an index that an array and its prototype
    // both hold is one element.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (std::uint32_t index : indices) take_string(array.Get(index), names);
    return names;
}

}  // namespace

Corvitor::Corvitor(const Napi::CallbackInfo& info) {
    VM::selection_builder chosen;
    if (info.Length() < 1 || !(info[0].IsObject() || info[0].IsFunction())) {
        selection_ = chosen.selection();
        return;
    }
    const Napi::Object options = info[0].As<Napi::Object>();

    for (const std::string& name : read_names(options.Get("settings"))) chosen.apply_setting(name);

    const Napi::Value techniques = options.Get("techniques");
    if (techniques.IsString()) {
        chosen.apply_preset(techniques.As<Napi::String>().Utf8Value());
    } else if (techniques.IsObject() || techniques.IsFunction()) {
        const Napi::Object choice = techniques.As<Napi::Object>();
        const std::vector<std::string> only = read_names(choice.Get("only"));
        chosen.apply_only(only);
        const std::vector<std::string> disable = read_names(choice.Get("disable"));
        chosen.apply_disable(disable);
    }
    explain_ = options.Get("explain").ToBoolean().Value();
    selection_ = chosen.selection();
}

std::shared_ptr<const VM::result> Corvitor::Cached() const { return VM::peek(selection_); }

Corvitor::VMInfo Corvitor::Compute() const {
    if (const std::shared_ptr<const VM::result> last = VM::peek(selection_)) return VMInfo(*last);
    // Engine state is process-wide (shared by every environment that loaded
    // the module): one computation at a time.
    std::lock_guard<std::mutex> hold(VM::core::computation_lock());
    return VMInfo(VM::compute(selection_));
}

namespace {

std::vector<std::string> names_of(const std::vector<VM::enum_flags>& flags) {
    std::vector<std::string> names;
    for (const VM::enum_flags f : flags) names.push_back(VM::flag_to_string(f));
    return names;
}

}  // namespace

Corvitor::VMInfo::VMInfo(const VM::result& r) {
    brand = r.brand;
    type = r.type;
    conclusion = r.conclusion;
    isVM = r.is_vm;
    percentage = r.percentage;
    detectedTechniques = names_of(r.detected);
    for (const VM::layer& l : r.layers) {
        Layer out{VM::brands::brand_id(l.brand),
                  VM::brands::brand_enum_to_string(l.brand),
                  VM::brands::brand_type(l.brand),
                  {},
                  l.container_id,
                  names_of(l.techniques)};
        for (const VM::brand_enum b : VM::brands::brand_chain(l.brand)) out.chain.emplace_back(VM::brands::brand_id(b));
        layers.push_back(std::move(out));
    }
    for (const VM::evidence_record& e : r.evidence) {
        Evidence out{VM::flag_to_string(e.technique),   e.points, {}, e.source, e.seen,
                     VM::evidence_weight_name(e.weight)};
        for (const auto& [b, n] : e.brands) out.brands.push_back({VM::brands::brand_id(b), n});
        evidence.push_back(std::move(out));
    }
    score = r.score;
    threshold = r.threshold;
}

}  // namespace Corvit
