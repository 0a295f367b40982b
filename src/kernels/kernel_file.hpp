// Opening a kernel file named by a caller for binary reading. A path is handed to the platform
// as a C string, so an embedded NUL would silently name a different file (the text before it):
// such a path opens nothing, and the caller reports it as any file that cannot be opened.
#pragma once

#include <fstream>
#include <string>

namespace tovra::native {

inline bool open_kernel_file(std::ifstream& stream, const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    stream.open(path, std::ios::in | std::ios::binary);
    return stream.is_open();
}

}  // namespace tovra::native
