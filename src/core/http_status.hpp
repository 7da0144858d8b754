#pragma once

#include <string>

namespace tarvonel {

// "404 Not Found"; a code without a standard phrase is followed by "<unknown status code>".
std::string status_text(long status);

} // namespace tarvonel
