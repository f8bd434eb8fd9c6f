// Trimming of Unicode white space (the White_Space property) from both ends of UTF-8 text.
#pragma once

#include <string_view>

namespace vorn::ingest {

std::string_view trim_unicode_whitespace(std::string_view s);

}  // namespace vorn::ingest
