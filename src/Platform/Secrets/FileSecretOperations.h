#pragma once
// The developer store: the session's secret in a plain owner-only (0600) file,
// $XDG_DATA_HOME/Vesk/<service>.dev.json, written atomically. Only for a developer who
// asked for it explicitly; nothing chooses it by itself.

#include <filesystem>

#include "Platform/Secrets/SecretOperations.h"

namespace vesk::secrets {

class FileSecretOperations final : public SecretOperations {
public:
    // `folder` empty: the application's data folder.
    explicit FileSecretOperations(std::filesystem::path folder = {});

    std::filesystem::path fileFor(const std::string& service) const;

    SecretStatus store(const std::string& service, const std::string& secret) override;
    SecretLookup lookup(const std::string& service, bool mayUnlock) override;
    SecretStatus remove(const std::string& service) override;
    SecretCount count(const std::string& service) override;

private:
    std::filesystem::path folder_;
};

} // namespace vesk::secrets
