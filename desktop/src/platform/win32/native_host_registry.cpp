// The Windows form: the manifest in the data folder, and Chrome's per-user registry key
// whose default value names it.
#include "platform/native_host_registry.h"

#include <windows.h>

#include <fstream>

namespace corvella {

void publish_native_host_manifest(const std::filesystem::path& manifest_path, const std::optional<std::string>& text) {
  if (text) {
    std::ofstream out(manifest_path, std::ios::binary | std::ios::trunc);
    if (out) out.write(text->data(), static_cast<std::streamsize>(text->size()));
  }
  const std::wstring subkey = std::wstring(L"Software\\Google\\Chrome\\NativeMessagingHosts\\") + L"io.corvella.corvella";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::wstring value = manifest_path.wstring();
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace corvella
