// model-store-probe: the model store from the command line.
//
//   model-store-probe digest FOLDER
//       prints the tree digest of FOLDER (64 lower-case hexadecimal digits)
//   model-store-probe install realESRGAN|restormer FOLDER
//       installs the package folder FOLDER into the application's models folder, on a
//       worker thread as the application does, and prints installed, replaced or unchanged
//
// On failure it prints the error's description to standard error and exits with 1;
// wrong arguments exit with 2.

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "Engine/Models/ModelCatalogue.h"
#include "Engine/Models/ModelStoreError.h"
#include "Engine/Models/ModelTreeChecksum.h"
#include "Engine/Models/OptionalModelDiskStore.h"

namespace {

int usage() {
    std::fputs("usage: model-store-probe digest FOLDER\n"
               "       model-store-probe install realESRGAN|restormer FOLDER\n",
               stderr);
    return 2;
}

int fail(const std::exception_ptr& error) {
    std::fprintf(stderr, "%s\n", vesk::models::describe(error).c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vesk::models;
    if (argc == 3 && std::string(argv[1]) == "digest") {
        try {
            std::printf("%s\n", ModelTreeChecksum::sha256(argv[2]).c_str());
            return 0;
        } catch (...) {
            return fail(std::current_exception());
        }
    }
    if (argc == 4 && std::string(argv[1]) == "install") {
        const auto model = ModelStore::modelFromRawValue(argv[2]);
        if (!model) return usage();
        const std::string folder = argv[3];
        InstallResult result = InstallResult::unchanged;
        std::exception_ptr error;
        // Hashing and copying never run on the main thread.
        std::thread worker([&] {
            try {
                result = OptionalModelDiskStore(ModelStore::modelsDirectory()).install(folder, *model);
            } catch (...) {
                error = std::current_exception();
            }
        });
        worker.join();
        if (error) return fail(error);
        std::printf("%s\n", std::string(ModelStore::installResultName(result)).c_str());
        return 0;
    }
    return usage();
}
