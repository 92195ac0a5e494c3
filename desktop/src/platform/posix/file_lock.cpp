#include "platform/file_lock.h"
namespace corvella {}
