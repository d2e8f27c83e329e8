#pragma once
// File names cross from the window to the core here, with no loss on either system.

#include <filesystem>

#include "platform/system.h"

namespace platform {

// The name as the file system knows it: UTF-16 on Windows; elsewhere the
// system's byte form, as the toolkit maps names to bytes.
[[nodiscard]] std::filesystem::path to_path(const UnicodeString& file_name);

}  // namespace platform
