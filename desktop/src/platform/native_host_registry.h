// Where the browser looks for the native-messaging host: the manifest file in the
// application-data folder, and the per-user pointer to it (Chrome's and Chromium's
// NativeMessagingHosts folders here; the registry value on Windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvella {

#ifdef _WIN32
inline constexpr const char* kNativeHostProgram = "corvella-host.exe";
#else
inline constexpr const char* kNativeHostProgram = "corvella-host";
#endif
inline constexpr const char* kNativeHostName = "io.corvella.corvella";

// Writes `text` (when present) to `manifest_path` in place, then registers the manifest
// for the browsers. Every failure is silent.
void publish_native_host_manifest(const std::filesystem::path& manifest_path, const std::optional<std::string>& text);

}  // namespace corvella
