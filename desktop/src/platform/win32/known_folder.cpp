// The roaming application-data folder from SHGetKnownFolderPath(FOLDERID_RoamingAppData).
#include "platform/known_folder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/win_text.h"

namespace corvella {

Result<std::filesystem::path> known_roaming_app_data_folder() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  if (FAILED(hr)) {
    // The shell allocates this string and leaves freeing it to the caller, on failure as well as
    // on success.
    if (raw != nullptr) CoTaskMemFree(raw);
    return make_error(win32::error_text(static_cast<unsigned long>(hr)));
  }
  // The path copies the characters, so it has to be built before raw is freed.
  std::filesystem::path folder(raw);
  CoTaskMemFree(raw);
  return folder;
}

}  // namespace corvella
