/*
 * Shares one default-initialised, read-only set of hooks, built on first use.
 */
#include "lib/services.h"

namespace corvella {

const ServiceHooks& service_hooks() {
  static const ServiceHooks hooks{};
  return hooks;
}

}  // namespace corvella
