#pragma once
// The one way this program includes the TOML reader: with the TOML 1.1 additions switched on
// (newlines and trailing commas in inline tables, \e and \xHH escapes, times without seconds).
// The reader's implementation is compiled into this program (toml_reader.cpp) with the same
// setting, because the system's shared build of it has them off.

#ifndef TOML_ENABLE_UNRELEASED_FEATURES
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#endif
#include <toml++/toml.h>
