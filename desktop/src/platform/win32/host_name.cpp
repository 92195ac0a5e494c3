// This computer's physical DNS host name from GetComputerNameExW (length first, then the name).
#include "platform/host_name.h"

#include <vector>

#include <windows.h>

#include "platform/win32/win_text.h"

namespace corvella {

std::optional<std::string> physical_host_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> buffer(size);
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) return std::nullopt;
  return win32::to_utf8(std::wstring_view(buffer.data(), size));
}

}  // namespace corvella
