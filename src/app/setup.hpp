// The set-up step of the application handle.
#pragma once

#include "base/app.hpp"

namespace morvalen {

// Creates the registries, empty, and the road of session output. An already registered one is kept.
void app_setup(App& app);

}  // namespace morvalen
