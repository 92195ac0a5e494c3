#include "storage/storage_state.h"
namespace corvella {}
