#include "storage/store_lock.h"
namespace corvella {}
