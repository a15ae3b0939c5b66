#pragma once
/// JSON for zqv, one header for all of it: the reader (json_reader.h), values
/// built by code (json_value.h), free-form values from replies (json_any.h)
/// and the writer (json_writer.h).

#include "core/json_any.h"
#include "core/json_reader.h"
#include "core/json_value.h"
#include "core/json_writer.h"
