#pragma once
// Thread names and priorities, best effort.

#include <string>

namespace brenvik::platform {

void set_thread_name(const std::string& name);
void raise_thread_priority();

}  // namespace brenvik::platform
