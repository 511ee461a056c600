#include "Engine/Recipe/QuickFinishState.h"

#include "Engine/Recipe/GlobalField.h"
#include "Engine/Recipe/LossyDecodedArray.h"

namespace vesk {

Json QuickFinishState::toJson() const {
    Json priors = Json::object();
    Json applied = Json::object();
    for (const auto& [name, field] : owned) {
        if (field.prior) priors[name] = *field.prior;
        if (field.applied) applied[name] = *field.applied;
    }
    Json overrides = Json::array();
    for (const auto& name : manualOverrides) overrides.push_back(name);
    Json out{{"priorValues", std::move(priors)},
             {"appliedValues", std::move(applied)},
             {"manualOverrides", std::move(overrides)}};
    if (appliedLook) out["appliedLook"] = *appliedLook;
    return out;
}

Decoded<QuickFinishState> QuickFinishState::fromJson(const Json& v, const GlobalAdjustments& global) {
    if (!v.is_object()) return decodeFailure("the Quick Finish state must be an object");
    QuickFinishState state;
    std::int64_t losses = 0;

    // 2. "appliedLook": null is no look; anything but a text is no look and a loss.
    if (const Json* look = jsonread::member(v, "appliedLook"); look && !look->is_null()) {
        if (look->is_string()) {
            state.appliedLook = look->get<std::string>();
        } else {
            ++losses;
        }
    }

    // 3. "priorValues".
    std::set<std::string> seenPrior;
    if (const Json* priors = jsonread::member(v, "priorValues")) {
        if (!priors->is_object()) {
            ++losses;
        } else {
            for (const auto& [name, value] : priors->items()) {
                seenPrior.insert(name);
                if (auto n = jsonread::finiteNumber(value)) {
                    state.owned[name] = OwnedField{*n, std::nullopt};
                } else {
                    ++losses;
                }
            }
        }
    }

    // 4. "appliedValues".
    std::set<std::string> seenApplied;
    const Json* appliedValues = jsonread::member(v, "appliedValues");
    if (appliedValues) {
        if (!appliedValues->is_object()) {
            ++losses;
        } else {
            for (const auto& [name, value] : appliedValues->items()) {
                seenApplied.insert(name);
                auto n = jsonread::finiteNumber(value);
                if (!n) {
                    ++losses;
                    continue;
                }
                auto it = state.owned.find(name);
                if (it != state.owned.end()) {
                    it->second.applied = *n;
                } else {
                    state.owned[name] = OwnedField{std::nullopt, *n};
                    if (!seenPrior.count(name)) ++losses;
                }
            }
        }
    }

    // 5. "manualOverrides": a tolerant array of texts.
    if (const Json* overrides = jsonread::member(v, "manualOverrides")) {
        auto read = LossyDecodedArray<std::string>::read(*overrides, [](const Json& e) -> Decoded<std::string> {
            if (!e.is_string()) return decodeFailure("a manual override must be a text");
            return e.get<std::string>();
        });
        if (read) {
            losses += read->discardedCount;
            for (auto& name : read->presentElements()) state.manualOverrides.insert(std::move(name));
        } else {
            ++losses;
        }
    }

    // 6. Completing the applied values.
    if (appliedValues) {
        for (const auto& [name, field] : state.owned) {
            if (!field.applied && !seenApplied.count(name) && !state.manualOverrides.count(name)) ++losses;
        }
    } else if (state.appliedLook) {
        for (auto& [name, field] : state.owned) {
            if (field.applied || state.manualOverrides.count(name)) continue;
            if (auto f = globalFieldFromRawValue(name)) field.applied = global.*keyPath(*f);
        }
    } else {
        // No applied values and no look to stand for them: a prior alone is counted as
        // when "appliedValues" is present. Our own form always writes "appliedValues",
        // so reading it back would count the loss anyway; counting it now keeps the
        // first save from quietly turning the sidecar into one that can't be saved again.
        for (const auto& [name, field] : state.owned) {
            if (!field.applied && !state.manualOverrides.count(name)) ++losses;
        }
    }

    state.decodeLossCount = losses;
    return state;
}

} // namespace vesk
