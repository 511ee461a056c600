#pragma once
// The one way an account error becomes the line shown under the sign-in form: the
// package's own errors with their texts from its string table, a request that ran out
// of time as the service not answering in time, any other transport failure with Qt's
// own description of it. Never a code, a domain or a raw value.

#include <string>

#include "ZavonUpdate/Account/ZavonAuthError.h"

namespace vesk::ZavonUpdateErrorPresentation {

std::string message(const AccountError& error);

} // namespace vesk::ZavonUpdateErrorPresentation
