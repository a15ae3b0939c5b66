// The service client; see client.h.
#include "api/client.h"
