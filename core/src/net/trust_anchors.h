#pragma once
// The only roots any TLS connection trusts: Mozilla's root list as Debian's ca-certificates ships it,
// embedded into the program when it is built (the system's certificate stores are never read).
#include <string_view>

namespace wrenpost::net {

// Every root certificate as one PEM text.
std::string_view embedded_trust_anchors_pem();

}  // namespace wrenpost::net
