// zavon-strings-check LOCALIZATION=FILE ...: checks each string table of the update and
// account package as the program checks it on first use. Silent with status 0 when all
// pass; otherwise one line on standard error for the first defective table, status 1.
// The build runs it on the package's tables, so a defective table fails the build.

#include <cstdio>
#include <string>
#include <string_view>

#include "ZavonUpdate/StringsCore/StringTableValidation.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: zavon-strings-check LOCALIZATION=FILE ...\n", stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        auto equals = argument.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            std::fputs("usage: zavon-strings-check LOCALIZATION=FILE ...\n", stderr);
            return 2;
        }
        std::string localization(argument.substr(0, equals));
        std::string file(argument.substr(equals + 1));
        auto table = vesk::ZavonUpdateL10n::loadAndValidateFile(file);
        if (!table) {
            std::string line = "ZavonUpdate localization invariant failed: " + table.error().description() + " (" +
                               localization + ")\n";
            std::fputs(line.c_str(), stderr);
            return 1;
        }
    }
    return 0;
}
