// The test build of the desktop program for the services' process tests: the services
// probe page instead of the bar, and update settings (endpoint, CA, key) taken from the
// environment.
#include "app/app.h"
#include "updates/update_settings.h"

int main(int argc, char** argv) {
  corvella::allow_update_settings_from_environment();
  return corvella::program_main(argc, argv, corvella::kEmbeddedAssets);
}
