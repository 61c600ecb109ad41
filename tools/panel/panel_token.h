// The panel's secret: a random token that the address it opens carries and that every request
// must present, so that no other web page the user visits can drive the panel.
#pragma once

#include <string>

namespace tarvok {

// 128 bits from the system's cryptographic generator (getrandom, BCryptGenRandom) as 32 hex
// digits; throws Failure when the system gives none.
std::string RandomToken();

// Compares in time that does not depend on where the texts differ.
bool TokensEqual(const std::string& given, const std::string& expected);

}  // namespace tarvok
