#include "platform/random_bytes.h"
namespace corvella {}
