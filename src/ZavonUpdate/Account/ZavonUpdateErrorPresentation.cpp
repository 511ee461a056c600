/*
 * Turns an AccountError into one user-facing line by visiting the variant's alternative. Auth and
 * social errors give their own descriptions; decoding, encoding and cancellation give fixed
 * translated texts; a transport failure gives a timeout text, Qt's description, or a fallback.
 */
#include "ZavonUpdate/Account/ZavonUpdateErrorPresentation.h"

#include "Localization/L10n.h"

namespace vesk::ZavonUpdateErrorPresentation {

std::string message(const AccountError& error) {
    struct Visitor {
        std::string operator()(const ZavonAuthError& e) const { return e.errorDescription(); }
        std::string operator()(ZavonSocialAuthError e) const { return errorDescription(e); }
        std::string operator()(const net::TransportError& e) const {
            // Qt reports a request it ended on its deadline as aborted, in English.
            if (e.kind == net::TransportError::Kind::timedOut)
                return L10n::tr("The account service did not answer in time.", "Account error: timeout");
            // A transport error with an empty description falls back to a generic translated line,
            // so the message is never blank.
            if (!e.text.isEmpty()) return e.text.toStdString();
            return L10n::tr("The account service could not be reached.", "Account error without a description");
        }
        std::string operator()(const DecodingError&) const {
            return L10n::tr("The account service's answer could not be read.", "Account error");
        }
        std::string operator()(const EncodingError&) const {
            return L10n::tr("The request could not be written.", "Account error");
        }
        std::string operator()(const net::Cancellation&) const { return L10n::tr("Cancelled.", "Account error"); }
    };
    // std::visit needs an overload for each alternative, so a new kind of AccountError needs a
    // text here before this compiles.
    return std::visit(Visitor{}, error);
}

} // namespace vesk::ZavonUpdateErrorPresentation
