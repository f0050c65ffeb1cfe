#pragma once
// Serves the embedded interface to the web view on our own secure scheme.
#include <webkit2/webkit2.h>

#include "asset_table.h"

namespace wrenpost::desktop {

// Registers the scheme on `context`; `table` must outlive it.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table);

}  // namespace wrenpost::desktop
