/*
 * Answers packaging probes, picked by environment variables set to exactly "1", without building
 * any interface. answer chooses the output texts and exit status, checking the product name first,
 * then the localisation smoke, then the supported extensions; runIfRequested writes the result and
 * ends the process at once.
 */
#include "App/Shell/PackagingProbe.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "Engine/Library/DocumentTypesManifest.h"
#include "Localization/L10n.h"

extern char** environ;

namespace vesk::PackagingProbe {

namespace {

bool asked(const Environment& environment, const char* name) {
    auto it = environment.find(name);
    return it != environment.end() && it->second == "1";
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write can take only part of the text, so the loop resumes from `done`; on an error or a
        // zero-length write the rest is dropped silently.
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

} // namespace

Environment processEnvironment() {
    Environment out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

std::optional<Answer> answer(const Environment& environment, const ResourceResolution& resolution,
                             const std::string& locale) {
    // An empty environment answers nothing before any lookup is made.
    if (environment.empty()) return std::nullopt;
    if (asked(environment, "VESK_PRINT_PUBLIC_PRODUCT_NAME")) return Answer{"Zavon Photo\n", {}, 0};
    if (asked(environment, "VESK_L10N_SMOKE")) {
        const auto& resources = resolution.folder;
        // When the resource folder was not found, the failure text goes to standard error with
        // status 1.
        if (!resources) return Answer{{}, resolution.failure + "\n", 1};
        const auto preferred = L10n::preferredLocalizations(*resources, locale);
        const std::string localeText = preferred.empty() ? "<none>" : preferred.front();
        std::string sample = "Open Folder\u2026";
        if (auto table = L10n::loadPreferredTable(*resources, locale)) {
            if (auto found = table->lookup(sample)) sample = *found;
        }
        return Answer{
            "L10N_SMOKE bundle=" + resources->string() + " locale=" + localeText + " sample=" + sample + "\n", {}, 0};
    }
    if (asked(environment, "VESK_PRINT_SUPPORTED_EXTENSIONS"))
        return Answer{DocumentTypesManifest::supportedExtensions() + "\n", {}, 0};
    return std::nullopt;
}

void runIfRequested(const Environment& environment) {
    // The resource folder is only looked for when the localisation probe needs it.
    ResourceResolution resources;
    // When the product-name probe is also set, answer returns before the smoke check, so the
    // resource search would be wasted and is skipped.
    if (asked(environment, "VESK_L10N_SMOKE") && !asked(environment, "VESK_PRINT_PUBLIC_PRODUCT_NAME"))
        resources = L10n::processResources();
    const auto result = answer(environment, resources, L10n::currentLocale());
    if (!result) return;
    writeAll(STDOUT_FILENO, result->standardOutput);
    writeAll(STDERR_FILENO, result->standardError);
    // _Exit ends the process without atexit handlers or static destructors. The output went
    // through raw write calls, so no stdio buffer is left unflushed.
    std::_Exit(result->exitStatus);
}

} // namespace vesk::PackagingProbe
