// The configuration services the SSH code uses.
#pragma once

// TEMPORARY: stands in for src/config until that module lands.
#include "ssh/detail/config_shim.hpp"
