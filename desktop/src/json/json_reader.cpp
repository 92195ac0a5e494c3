#include "json/json_reader.h"
namespace corvella {}
