#pragma once
// The JSON dialect of every record of api/records.h: the compact writer and the strict reader.
// A header of its own, since nlohmann/json is costly to parse and most users of the records never
// write or read them as JSON.
#include "model/json.h"

namespace wrenpost::api {

namespace json = model::json;

}  // namespace wrenpost::api
