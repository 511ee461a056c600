// keymap-probe: shows the keyboard commands as the editor would resolve them from the
// user's keymap file, without writing anything.
//
//   ID<TAB>token<TAB>display<TAB>override|default    one line per command, table order
//   ignored<TAB>NAME                                 one line per skipped member
//   file<TAB>PATH                                    the keymap file read
//
// Every column is printed escaped (control characters, backslashes and bytes that are
// not UTF-8 become escapes), so nothing read from the file can break the line form.

#include <cstdio>
#include <string>

#include "Editor/Commands/EditorCommandMap.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Editor/Commands/KeymapStore.h"
#include "Platform/Foundation/Error.h"

int main() {
    using namespace vesk;
    const KeymapResolver resolver;
    std::string out;
    for (const EditorCommand& command : resolver.resolvedCommands()) {
        out += escapedText(rawValue(command.id)) + '\t' + escapedText(command.chord.token()) + '\t' +
               escapedText(command.chord.displayKeys()) + '\t' +
               (resolver.hasOverride(command.id) ? "override" : "default") + '\n';
    }
    // A second store on the same file only to list what the load skipped; it never saves.
    KeymapStore report(resolver.store().fileURL());
    for (const std::string& name : report.load().ignoredKeys) out += "ignored\t" + escapedText(name) + '\n';
    out += "file\t" + escapedText(resolver.store().fileURL().string()) + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
