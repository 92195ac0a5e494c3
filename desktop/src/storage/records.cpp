#include "storage/records.h"
namespace corvella {}
