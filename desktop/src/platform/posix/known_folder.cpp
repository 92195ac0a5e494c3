#include "platform/known_folder.h"
namespace corvella {}
