#pragma once
// The core's video tests that code with the software encoders or read converted frames back from
// memory need a CPU device. The Windows backend has only Direct3D 11 devices with hardware
// encoders; its own tests cover that path.

#include <gtest/gtest.h>

#include "platform/encoder_policy.hpp"

#define SKIP_WITHOUT_CPU_DEVICE()                                 \
    if (::brenvik::platform::encoder_families().software.empty()) \
    GTEST_SKIP() << "needs a CPU device with software encoders, which this backend does not have"
