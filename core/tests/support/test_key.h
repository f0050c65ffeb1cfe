#pragma once
// The key the tests' encrypted databases are opened with: 64 hex digits, a passphrase to the page
// codec and the form a data folder's key takes. The SQLCipher files in data/sqlcipher4 were
// written with it, as a passphrase or in its raw form.
#include <string>

namespace wrenpost::testing {

inline const std::string kTestKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
inline const std::string kTestRawKey = "x'" + kTestKey + "'";

}  // namespace wrenpost::testing
