// Where updates come from: the configured endpoint and signing key, or, in the test
// build only, an endpoint, a CA bundle, a key and the automatic check's delay taken from
// the environment.
#pragma once

#include <string>

namespace corvella {

struct UpdateSettings {
  std::string endpoint;  // the update manifest's HTTPS address
  std::string pubkey;    // base64 of the whole minisign public-key file
  std::string ca_file;   // extra trusted certificates (test build only); empty: the system's
  unsigned startup_delay_s = 60;  // the automatic check's delay after setup
};

// Called by the test build's main() only.
void allow_update_settings_from_environment();

UpdateSettings update_settings();

}  // namespace corvella
