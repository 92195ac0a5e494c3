// Text helpers of the Win32 forms: UTF-8 <-> UTF-16 and the system's error descriptions.
#pragma once

#include <string>
#include <string_view>

namespace corvella::win32 {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// The system's description of a Win32 error code, without the trailing line break.
std::string error_text(unsigned long code);

// error_text(GetLastError()).
std::string last_error_text();

}  // namespace corvella::win32
