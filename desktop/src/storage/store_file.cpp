#include "storage/store_file.h"
namespace corvella {}
