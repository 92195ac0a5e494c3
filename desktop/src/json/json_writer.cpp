#include "json/json_writer.h"
namespace corvella {}
