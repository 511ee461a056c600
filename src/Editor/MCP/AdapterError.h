#pragma once
// The one error of the editor's agent tools. Each refusal carries three texts: a short
// audit code (the reason of a failed outcome and of its audit entry), a description
// (the text inside the program) and the client message, what the agent reads. The
// client message leaves out paths and the writer's reasons.

#include <filesystem>
#include <string>

namespace vesk::editor_mcp {

class AdapterError {
public:
    enum class Kind {
        unknownTool,
        unknownResource,
        unknownPreset,
        unknownAdjustment,
        badArgument,
        persistenceUnavailable,
        persistenceNotCommitted,
        noSelection,
        imageNotReady,
        preparedWriteContextInvalidated,
    };

    static AdapterError unknownTool(std::string name) { return {Kind::unknownTool, std::move(name)}; }
    static AdapterError unknownResource(std::string uri) { return {Kind::unknownResource, std::move(uri)}; }
    static AdapterError unknownPreset(std::string reference) { return {Kind::unknownPreset, std::move(reference)}; }
    static AdapterError unknownAdjustment(std::string name) { return {Kind::unknownAdjustment, std::move(name)}; }
    static AdapterError badArgument(std::string message) { return {Kind::badArgument, std::move(message)}; }
    static AdapterError persistenceUnavailable(std::string detail) {
        return {Kind::persistenceUnavailable, std::move(detail)};
    }
    static AdapterError persistenceNotCommitted(std::filesystem::path sidecar, std::string reason, bool rolledBack);
    static AdapterError noSelection() { return {Kind::noSelection, {}}; }
    static AdapterError imageNotReady() { return {Kind::imageNotReady, {}}; }
    static AdapterError preparedWriteContextInvalidated() { return {Kind::preparedWriteContextInvalidated, {}}; }

    Kind kind() const { return kind_; }
    // The name, URI, reference, message, detail or write reason the case carries.
    const std::string& payload() const { return payload_; }
    const std::filesystem::path& sidecar() const { return sidecar_; }
    bool rolledBack() const { return rolledBack_; }

    std::string auditCode() const;
    std::string description() const;
    std::string clientMessage() const;

    friend bool operator==(const AdapterError&, const AdapterError&) = default;

private:
    AdapterError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
    std::filesystem::path sidecar_;
    bool rolledBack_ = false;
};

} // namespace vesk::editor_mcp
