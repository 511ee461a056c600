#pragma once
// The undo history's preset-strength payload lives with the presets' values.
#include "Engine/Presets/PresetStrengthMemento.h"
