#pragma once
// File names cross from Qt to the core here, with no loss on either system.

#include <QString>
#include <filesystem>

namespace platform {

// The name as the file system knows it: UTF-16 on Windows, Qt's own byte form elsewhere.
std::filesystem::path to_path(const QString& file_name);

}  // namespace platform
