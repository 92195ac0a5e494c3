#include "storage/store_access.h"
namespace corvella {}
