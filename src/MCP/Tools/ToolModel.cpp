/*
 * Turns tool and resource descriptions into the protocol's JSON, keeps registries that look tools
 * up by name and resources by URI, and builds the server identity from a product and a version
 * string. A tool descriptor closes its input schema through the schema validator and takes its
 * annotation hints from its tier. Registries take the descriptors at construction and index them
 * there, and later calls only read those indexes.
 */
#include "MCP/Tools/ToolModel.h"

#include "MCP/Tools/InputSchemaValidator.h"

namespace vesk::mcp {

// The final return is reached only for a value outside the three enumerators, such as one cast
// from an integer, and such a value reads as "read".
const char* rawValue(ToolTier tier) {
    switch (tier) {
    case ToolTier::read:
        return "read";
    case ToolTier::write:
        return "write";
    case ToolTier::destructive:
        return "destructive";
    }
    return "read";
}

// Compares against each tier's raw text in declaration order, so "write" yields ToolTier::write
// while "Write" or " write" yields nothing.
std::optional<ToolTier> toolTierFromRaw(std::string_view raw) {
    for (ToolTier tier : kAllToolTiers)
        if (raw == rawValue(tier)) return tier;
    return std::nullopt;
}

// Absent optionals are left out rather than written as null, while "annotations" is written on
// every call, as an empty object when no hint is set.
json::Value Tool::toJson() const {
    json::Value out = json::Value::object();
    out["name"] = name;
    if (title) out["title"] = *title;
    if (description) out["description"] = *description;
    out["inputSchema"] = inputSchema;
    json::Value hints = json::Value::object();
    if (annotations.title) hints["title"] = *annotations.title;
    if (annotations.readOnlyHint) hints["readOnlyHint"] = *annotations.readOnlyHint;
    if (annotations.destructiveHint) hints["destructiveHint"] = *annotations.destructiveHint;
    if (annotations.idempotentHint) hints["idempotentHint"] = *annotations.idempotentHint;
    if (annotations.openWorldHint) hints["openWorldHint"] = *annotations.openWorldHint;
    out["annotations"] = std::move(hints);
    return out;
}

json::Value Resource::toJson() const {
    json::Value out = json::Value::object();
    out["uri"] = uri;
    out["name"] = name;
    if (description) out["description"] = *description;
    if (mimeType) out["mimeType"] = *mimeType;
    return out;
}

MCPToolDescriptor::MCPToolDescriptor(std::string name, std::string description, const json::Value& inputSchema,
                                     ToolTier tier, std::optional<std::string> title,
                                     std::optional<bool> idempotentHint, std::optional<bool> destructiveHint,
                                     std::optional<bool> openWorldHint)
    : tier_(tier) {
    tool_.name = std::move(name);
    tool_.description = std::move(description);
    // The published schema is the closed copy, not the caller's value, so undeclared properties
    // are refused at each object level the validator closes.
    tool_.inputSchema = MCPInputSchemaValidator::closingPublishedObjectSchemas(inputSchema);
    ToolAnnotations& hints = tool_.annotations;
    hints.title = std::move(title);
    // An absent openWorldHint is published as false, so every descriptor carries that hint
    // explicitly.
    hints.openWorldHint = openWorldHint.value_or(false);
    // Read tools ignore the destructive and idempotent arguments, and idempotentHint stays unset
    // for them. Write tools take destructiveHint from the caller, false when absent. Destructive
    // tools are forced to true whatever was passed.
    switch (tier) {
    case ToolTier::read:
        hints.readOnlyHint = true;
        hints.destructiveHint = false;
        break;
    case ToolTier::write:
        hints.readOnlyHint = false;
        hints.destructiveHint = destructiveHint.value_or(false);
        hints.idempotentHint = idempotentHint;
        break;
    case ToolTier::destructive:
        hints.readOnlyHint = false;
        hints.destructiveHint = true;
        hints.idempotentHint = idempotentHint;
        break;
    }
}

MCPResourceDescriptor::MCPResourceDescriptor(std::string uri, std::string name, std::optional<std::string> description,
                                             std::optional<std::string> mimeType)
    : resource{std::move(uri), std::move(name), std::move(description), std::move(mimeType)} {}

ToolRegistry::ToolRegistry(std::vector<MCPToolDescriptor> descriptors) : descriptors_(std::move(descriptors)) {
    // emplace does not replace an existing key, so with duplicate names the index keeps the first
    // descriptor's position.
    for (std::size_t i = 0; i < descriptors_.size(); ++i) byName_.emplace(descriptors_[i].tool().name, i);
}

std::vector<Tool> ToolRegistry::tools() const {
    std::vector<Tool> out;
    out.reserve(descriptors_.size());
    for (const auto& descriptor : descriptors_) out.push_back(descriptor.tool());
    return out;
}

const MCPToolDescriptor* ToolRegistry::descriptor(const std::string& name) const {
    auto it = byName_.find(name);
    // The pointer refers into descriptors_, so it is valid only while this registry lives.
    return it == byName_.end() ? nullptr : &descriptors_[it->second];
}

std::optional<ToolTier> ToolRegistry::tier(const std::string& name) const {
    const auto* found = descriptor(name);
    if (!found) return std::nullopt;
    return found->tier();
}

ResourceRegistry::ResourceRegistry(std::vector<MCPResourceDescriptor> descriptors)
    : descriptors_(std::move(descriptors)) {
    // uris_ is a set, so duplicate URIs become one entry for contains() while resources() still
    // returns every descriptor.
    for (const auto& descriptor : descriptors_) uris_.insert(descriptor.resource.uri);
}

std::vector<Resource> ResourceRegistry::resources() const {
    std::vector<Resource> out;
    out.reserve(descriptors_.size());
    for (const auto& descriptor : descriptors_) out.push_back(descriptor.resource);
    return out;
}

Expected<MCPServerIdentity, MCPServerIdentityError> MCPServerIdentity::make(const AppProduct& product,
                                                                           std::string_view version) {
    // Each byte must lie in 0x21..0x7E, which is printable ASCII without the space. For example
    // "1.2.0" passes, "1.2 beta" fails at the space, and any byte of a multibyte UTF-8 character
    // (0x80 or above) fails.
    if (version.empty() || version.size() > 128) return unexpected(MCPServerIdentityError::invalidVersion);
    for (unsigned char c : version)
        if (c < 0x21 || c > 0x7E) return unexpected(MCPServerIdentityError::invalidVersion);
    // The name is the fixed prefix followed by the product key, and the product's public name
    // becomes the title.
    return MCPServerIdentity{"app.zavon." + product.key, product.publicName, std::string(version)};
}

} // namespace vesk::mcp
