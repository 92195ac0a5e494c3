// Where updates come from: the configured endpoint and signing key, or, in the test
// build only, an endpoint, a CA bundle and a key taken from the environment.
#pragma once

#include <string>

namespace corvella {

struct UpdateSettings {
  std::string endpoint;  // the update manifest's HTTPS address
  std::string pubkey;    // base64 of the whole minisign public-key file
  std::string ca_file;   // extra trusted certificates (test build only); empty: the system's
};

// Called by the test build's main() only.
void allow_update_settings_from_environment();

UpdateSettings update_settings();

}  // namespace corvella
