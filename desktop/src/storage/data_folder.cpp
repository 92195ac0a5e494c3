#include "storage/data_folder.h"
namespace corvella {}
