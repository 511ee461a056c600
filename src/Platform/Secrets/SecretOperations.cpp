/*
 * Maps each secret status to the lowercase, hyphenated word used when a status is reported.
 */
#include "Platform/Secrets/SecretOperations.h"

namespace vesk::secrets {

std::string_view statusWord(SecretStatus status) {
    switch (status) {
    case SecretStatus::ok: return "ok";
    case SecretStatus::notFound: return "not-found";
    case SecretStatus::locked: return "locked";
    case SecretStatus::denied: return "denied";
    case SecretStatus::noService: return "no-service";
    case SecretStatus::timedOut: return "timed-out";
    case SecretStatus::failed: return "failed";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "failed";
}

} // namespace vesk::secrets
