#pragma once
// Environment variables set for one test and restored afterwards.

#include <optional>
#include <string>

namespace brenvik::testing_support {

// Sets the variable, or removes it for nullptr.
void set_env(const std::string& name, const char* value);

// The variable the backend's application-data folder comes from (the configuration's parent).
extern const char* const APP_DATA_VARIABLE;

class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace brenvik::testing_support
