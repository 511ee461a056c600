#pragma once
// What an agent may call: tool tiers, tool and resource descriptors, the registries
// the host answers lookups from, and the identity the server announces. All values.

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/Json.h"

namespace vesk::mcp {

// Graded by the harm a tool can do; the unit of consent. Declaration order is the
// order of comparison.
enum class ToolTier { read, write, destructive };

inline constexpr ToolTier kAllToolTiers[] = {ToolTier::read, ToolTier::write, ToolTier::destructive};
const char* rawValue(ToolTier tier);
// Exact, case-sensitive.
std::optional<ToolTier> toolTierFromRaw(std::string_view raw);

// The protocol's description of a tool's behaviour.
struct ToolAnnotations {
    std::optional<std::string> title;
    std::optional<bool> readOnlyHint;
    std::optional<bool> destructiveHint;
    std::optional<bool> idempotentHint;
    std::optional<bool> openWorldHint;
    bool operator==(const ToolAnnotations&) const = default;
};

// The protocol's tool as tools/list publishes it.
struct Tool {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    json::Value inputSchema;
    ToolAnnotations annotations;
    bool operator==(const Tool&) const = default;
    json::Value toJson() const;
};

// The protocol's resource as resources/list publishes it.
struct Resource {
    std::string uri;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> mimeType;
    bool operator==(const Resource&) const = default;
    json::Value toJson() const;
};

class MCPToolDescriptor {
public:
    // The input schema is closed (no undeclared properties anywhere it declares
    // objects) and the hints follow the tier, so a write tool can never be published
    // as read-only.
    MCPToolDescriptor(std::string name, std::string description, const json::Value& inputSchema, ToolTier tier,
                      std::optional<std::string> title, std::optional<bool> idempotentHint,
                      std::optional<bool> destructiveHint, std::optional<bool> openWorldHint);

    const Tool& tool() const { return tool_; }
    ToolTier tier() const { return tier_; }

private:
    Tool tool_;
    ToolTier tier_;
};

struct MCPResourceDescriptor {
    MCPResourceDescriptor(std::string uri, std::string name, std::optional<std::string> description,
                          std::optional<std::string> mimeType);
    Resource resource;
};

class ToolRegistry {
public:
    explicit ToolRegistry(std::vector<MCPToolDescriptor> descriptors = {});

    // Every descriptor's tool in the given order, duplicates included.
    std::vector<Tool> tools() const;
    // The first descriptor of that name wins every lookup.
    const MCPToolDescriptor* descriptor(const std::string& name) const;
    std::optional<ToolTier> tier(const std::string& name) const;
    bool contains(const std::string& name) const { return byName_.count(name) != 0; }
    const std::vector<MCPToolDescriptor>& descriptors() const { return descriptors_; }

private:
    std::vector<MCPToolDescriptor> descriptors_;
    std::map<std::string, std::size_t> byName_;
};

class ResourceRegistry {
public:
    explicit ResourceRegistry(std::vector<MCPResourceDescriptor> descriptors = {});
    std::vector<Resource> resources() const;
    bool contains(const std::string& uri) const { return uris_.count(uri) != 0; }

private:
    std::vector<MCPResourceDescriptor> descriptors_;
    std::set<std::string> uris_;
};

// The application product a server represents.
struct AppProduct {
    std::string key;
    std::string publicName;
    static AppProduct vesk() { return {"vesk", "Zavon Photo"}; }
};

enum class MCPServerIdentityError { invalidVersion };

struct MCPServerIdentity {
    std::string name;
    std::string title;
    std::string version;
    bool operator==(const MCPServerIdentity&) const = default;

    // The version must be 1 to 128 bytes of printable ASCII without the space.
    static Expected<MCPServerIdentity, MCPServerIdentityError> make(const AppProduct& product,
                                                                    std::string_view version);
};

} // namespace vesk::mcp
