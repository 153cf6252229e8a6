#pragma once
// The system's texts, in the "(os error N)" form, for the failures tests cause on purpose.

#include <string>

namespace brenvik::testing_support {

// Renaming a file onto a folder: EISDIR on POSIX, ERROR_ACCESS_DENIED on Windows.
std::string rename_onto_folder_error();

}  // namespace brenvik::testing_support
