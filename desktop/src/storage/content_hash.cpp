#include "storage/content_hash.h"
namespace corvella {}
