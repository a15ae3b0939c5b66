// Configuration; see config.h.
#include "config/config.h"
