#include "storage/sync_config.h"
namespace corvella {}
