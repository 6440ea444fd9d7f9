// One computation: one scoring run, and every part of the answer read from
// it, so that the brand, the type and the conclusion of one answer always
// name the same brands.
#include <algorithm>

#include "engine/memo.hpp"

namespace VM {

namespace memo {
std::shared_ptr<const result_memo> last;
}

std::shared_ptr<const result> peek(const flagset& flags) {
    const std::shared_ptr<const memo::result_memo> m = std::atomic_load(&memo::last);
    if (!m || m->flags != flags) return nullptr;
    return std::shared_ptr<const result>(m, &m->value);
}

const result& compute(const flagset& flags) {
    // Under the computation lock the memo changes only here, so the answer
    // it holds stays while the memo holds it.
    const std::shared_ptr<const memo::result_memo> current = std::atomic_load(&memo::last);
    if (current && current->flags == flags) return current->value;

    result r;
    const std::uint16_t score = core::run_all(flags, false);
    r.brand_list = brands::list_from_scoreboard(score);
    r.detected = core::detected_in(flags);
    r.is_vm = score >= core::threshold(flags);
    r.percentage = r.is_vm ? 100 : static_cast<std::uint8_t>(std::min<std::uint16_t>(score, 99));

    const brand_enum lead = r.brand_list.front().first;
    const bool several = flags.test(MULTIPLE) && r.brand_list.size() > 1;
    r.brand = flags.test(MULTIPLE) ? brands::brand_multiple(r.brand_list) : brands::brand_enum_to_string(lead);
    r.type = several ? "Unknown" : brands::brand_type(lead);
    r.conclusion = conclusion_text(r.percentage, flags, r.brand_list);
    if (r.is_vm) r.layers = brands::layers_of(r.brand_list);

    auto fresh = std::make_shared<const memo::result_memo>(memo::result_memo{flags, std::move(r)});
    std::atomic_store(&memo::last, fresh);
    return fresh->value;
}

bool verdict_of(const flagset& flags) { return compute(flags).is_vm; }

std::uint8_t likelihood_of(const flagset& flags) { return compute(flags).percentage; }

std::vector<enum_flags> detected_enums(const flagset& flags) { return compute(flags).detected; }

std::string brand(const flagset& flags) { return compute(flags).brand; }

std::string type(const flagset& flags) { return compute(flags).type; }

std::string conclusion(const flagset& flags) { return compute(flags).conclusion; }

}  // namespace VM
