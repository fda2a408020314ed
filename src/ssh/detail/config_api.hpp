// The configuration services the SSH code uses.
#pragma once

#include "config/known_hosts.hpp"
#include "config/records.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"
