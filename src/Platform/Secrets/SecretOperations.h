#pragma once
// The one path from the account session's storage to wherever its secret lives.
//
// One item per service: the session document of the account "session". Every call
// answers what happened in the words a caller can act on; none throws, none logs the
// secret.
//
//   store   create or replace the item in one call (never a delete first), unlocking
//           the store first when it is locked (which may prompt);
//   lookup  read the item, unlocking its collection first when `mayUnlock`;
//   remove  delete every matching item (a locked one is refused, not unlocked);
//   count   a probe: how many items match and whether any is locked. Never unlocks.

#include <string>
#include <string_view>

namespace vesk::secrets {

enum class SecretStatus { ok, notFound, locked, denied, noService, timedOut, failed };

// "ok", "not-found", "locked", "denied", "no-service", "timed-out", "failed".
std::string_view statusWord(SecretStatus status);

struct SecretLookup {
    SecretStatus status = SecretStatus::failed;
    std::string secret; // only with ok
};

struct SecretCount {
    SecretStatus status = SecretStatus::failed; // ok when the store answered, items or not
    int items = 0;
    bool anyLocked = false;
};

class SecretOperations {
public:
    virtual ~SecretOperations() = default;
    virtual SecretStatus store(const std::string& service, const std::string& secret) = 0;
    virtual SecretLookup lookup(const std::string& service, bool mayUnlock) = 0;
    virtual SecretStatus remove(const std::string& service) = 0;
    virtual SecretCount count(const std::string& service) = 0;
    // From now on no call waits for a person: a prompt up now is given up, and later
    // calls answer locked rather than unlock. For a process on its way out.
    virtual void stopPrompting() {}
};

} // namespace vesk::secrets
