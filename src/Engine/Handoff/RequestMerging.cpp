/*
 * Orders pending requests with isEarlier and keeps only the last-sorting request for each
 * identifier. It then concatenates the remaining requests' files into one Request, taking the
 * selection from the latest remaining request.
 */
#include "Engine/Handoff/RequestMerging.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>

namespace vesk::StudioHandoff {

bool isEarlier(const PendingRequest& a, const PendingRequest& b) {
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    // A missing identifier compares as the empty string, so it sorts before any present identifier
    // when time and sequence are equal.
    static const std::string none;
    const std::string& idA = a.requestID ? *a.requestID : none;
    const std::string& idB = b.requestID ? *b.requestID : none;
    if (idA != idB) return idA < idB;
    return a.stableKey < b.stableKey;
}

std::vector<PendingRequest> deduplicatedAndOrdered(std::vector<PendingRequest> requests) {
    std::stable_sort(requests.begin(), requests.end(), isEarlier);
    std::vector<PendingRequest> result;
    std::map<std::string, PendingRequest> byIdentifier;
    for (PendingRequest& request : requests) {
        if (request.requestID) {
            const std::string id = *request.requestID;
            // Requests arrive sorted, so a later request replaces an earlier one with the same
            // identifier: X at createdAt 1, then X at 2, keeps the second.
            byIdentifier.insert_or_assign(id, std::move(request));
        } else {
            result.push_back(std::move(request));
        }
    }
    for (auto& [id, request] : byIdentifier) result.push_back(std::move(request));
    // The map yields identifiers in text order after the unidentified requests, so the list must
    // be sorted again.
    std::stable_sort(result.begin(), result.end(), isEarlier);
    return result;
}

std::optional<Request> mergedRequest(std::vector<PendingRequest> requests) {
    std::vector<PendingRequest> ordered = deduplicatedAndOrdered(std::move(requests));
    if (ordered.empty()) return std::nullopt;
    Request merged;
    std::unordered_set<std::string> seen;
    for (const PendingRequest& request : ordered) {
        for (const fs::path& file : request.files) {
            // Paths compare by their bytes: files [a, b] then [b, c] give a, b, c.
            if (seen.insert(file.native()).second) merged.files.push_back(file);
        }
    }
    if (merged.files.empty()) return std::nullopt;
    merged.select = ordered.back().select;
    return merged;
}

} // namespace vesk::StudioHandoff
