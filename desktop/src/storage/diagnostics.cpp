#include "storage/diagnostics.h"
namespace corvella {}
