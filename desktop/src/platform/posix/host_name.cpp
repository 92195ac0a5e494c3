#include "platform/host_name.h"
namespace corvella {}
