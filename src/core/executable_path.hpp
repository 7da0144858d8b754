// The path of the running executable, as the operating system reports it, links resolved.
#pragma once

#include <filesystem>

namespace tarvonel {

// Throws Error("не удалось определить путь приложения") over the system's error.
std::filesystem::path current_exe_path();

} // namespace tarvonel
