#pragma once
// A named recipe that can be applied to any photo. Built-in presets carry an intent
// text (`why`) and an identifier derived from their name; the user's own have neither
// an intent text nor anything but a random identifier.

#include <optional>
#include <string>

#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

struct Preset {
    std::string id; // canonical upper-case UUID text
    std::string name;
    std::optional<std::string> why;
    EditRecipe recipe;

    Preset() = default;
    // A preset without an intent text.
    Preset(std::string id_, std::string name_, EditRecipe recipe_)
        : id(std::move(id_)), name(std::move(name_)), recipe(std::move(recipe_)) {}
    Preset(std::string id_, std::string name_, std::optional<std::string> why_, EditRecipe recipe_)
        : id(std::move(id_)), name(std::move(name_)), why(std::move(why_)), recipe(std::move(recipe_)) {}

    // With an intent text: the name looked up as a localised text (comment "Built-in
    // preset name"); otherwise the name as stored.
    std::string localizedTitle() const;
    // With a non-empty intent text: it looked up (comment "Built-in preset intent");
    // otherwise empty.
    std::string localizedHelp() const;

    friend bool operator==(const Preset&, const Preset&) = default;
};

} // namespace vesk
