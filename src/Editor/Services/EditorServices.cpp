// The service interfaces are header-only; this unit gives their meta-objects one home.
#include "Editor/Services/EditorServices.h"
