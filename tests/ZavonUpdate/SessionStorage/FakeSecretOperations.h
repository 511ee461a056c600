#pragma once
// A secret store in memory whose answers a test can set: items per service, a locked
// keyring, a store or delete that fails, and the calls made, in order.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Secrets/SecretOperations.h"

namespace vesk::test {

class FakeSecretOperations final : public secrets::SecretOperations {
public:
    using Status = secrets::SecretStatus;

    std::map<std::string, std::string> items;
    bool locked = false;                    // items are seen but neither read, replaced nor deleted
    std::optional<Status> serviceAnswer;    // every call answers this (absent, denied ...)
    std::optional<Status> storeAnswer;      // a store that fails this way
    std::optional<Status> removeAnswer;     // a delete that fails this way (the item stays)
    std::vector<std::string> calls;         // "store S", "lookup S unlock", "remove S", "count S"

    Status store(const std::string& service, const std::string& secret) override {
        calls.push_back("store " + service);
        if (serviceAnswer) return *serviceAnswer;
        if (storeAnswer) return *storeAnswer;
        if (locked) return Status::locked;
        items[service] = secret;
        return Status::ok;
    }
    secrets::SecretLookup lookup(const std::string& service, bool mayUnlock) override {
        calls.push_back("lookup " + service + (mayUnlock ? " unlock" : ""));
        if (serviceAnswer) return {*serviceAnswer, {}};
        auto found = items.find(service);
        if (found == items.end()) return {Status::notFound, {}};
        if (locked) return {Status::locked, {}};
        return {Status::ok, found->second};
    }
    Status remove(const std::string& service) override {
        calls.push_back("remove " + service);
        if (serviceAnswer) return *serviceAnswer;
        if (removeAnswer) return *removeAnswer;
        if (locked && items.count(service)) return Status::locked;
        return items.erase(service) ? Status::ok : Status::notFound;
    }
    secrets::SecretCount count(const std::string& service) override {
        calls.push_back("count " + service);
        if (serviceAnswer) return {*serviceAnswer, 0, false};
        const int n = static_cast<int>(items.count(service));
        return {Status::ok, n, locked && n > 0};
    }
};

} // namespace vesk::test
