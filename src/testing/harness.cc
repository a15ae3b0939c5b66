// Implemented with the black-box tests.
#include "testing/harness.h"
