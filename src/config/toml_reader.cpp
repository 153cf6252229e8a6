// The TOML reader's implementation, built here so that it carries the settings of toml.hpp.
#define TOML_IMPLEMENTATION
#include "config/toml.hpp"
