#pragma once
// How many files (descriptors or handles) the process holds open, to see that none is left over.

namespace brenvik::testing_support {

int open_fd_count();

}  // namespace brenvik::testing_support
