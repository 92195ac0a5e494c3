#include "platform/file_ops.h"
namespace corvella {}
