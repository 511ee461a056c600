#include "Platform/Raw/LensProfileCorrection.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <lensfun/lensfun.h>

#include "Platform/Image/Passes.h"

#if defined(__SANITIZE_ADDRESS__)
#define VESK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_LEAK_CHECKED 1
#endif
#endif
#if defined(VESK_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace vesk::raw {

namespace {

// The database is built once and never changed afterwards; queries allocate their
// own result lists, but lensfun does not promise they are safe in parallel, so they
// are serialised (they take microseconds).
struct Database {
    lfDatabase* db = nullptr;
    std::mutex queries;
    // The camera found for each maker and model asked about (null: none), so the fuzzy
    // match runs once per camera: lensfun keeps some of the memory of every fuzzy match
    // (about 200 KB against the whole database), which would otherwise be lost again on
    // every decode of a photo whose camera it does not know by its exact name. Bounded:
    // past kMaxRemembered cameras the lookups are simply not remembered.
    static constexpr std::size_t kMaxRemembered = 256;
    std::map<std::pair<std::string, std::string>, const lfCamera*> cameras;
};

Database* load() {
#if defined(VESK_LEAK_CHECKED)
    // lensfun's Load loses a path string it builds; it runs once per process.
    __lsan::ScopedDisabler lensfunLeaks;
#endif
    auto* d = new Database;
    d->db = new lfDatabase();
    if (d->db->Load() != LF_NO_ERROR) {
        // A missing or partial database only means fewer supported lenses.
    }
    return d;
}

const std::shared_future<Database*>& loading() {
    // Never destroyed: the database lives as long as the process and stays reachable
    // through this pointer after static destruction (leak checkers run then).
    static const auto* instance = new std::shared_future<Database*>([] {
        try {
            return std::async(std::launch::async, load).share();
        } catch (const std::system_error&) {
            // No thread to spare: loaded here and now.
            std::promise<Database*> loaded;
            loaded.set_value(load());
            return loaded.get_future().share();
        }
    }());
    return *instance;
}

Database& database() { return *loading().get(); }

struct ListDeleter {
    void operator()(const void* list) const { lf_free(const_cast<void*>(list)); }
};

bool containsNoCase(const char* text, const char* word) {
    if (!text) return false;
    std::string t(text), w(word);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t.find(w) != std::string::npos;
}

const lfCamera* lookUpCamera(lfDatabase* db, const std::string& make, const std::string& model) {
    const std::string withMaker = model.rfind(make, 0) == 0 ? model : make + " " + model;
    for (const std::string& m : {withMaker, model}) {
        std::unique_ptr<const lfCamera*, ListDeleter> found(db->FindCameras(make.c_str(), m.c_str()));
        if (found && found.get()[0]) return found.get()[0];
    }
#if defined(VESK_LEAK_CHECKED)
    // What the fuzzy match loses is lensfun's (see Database::cameras).
    __lsan::ScopedDisabler lensfunLeaks;
#endif
    std::unique_ptr<const lfCamera*, ListDeleter> fuzzy(db->FindCamerasExt(make.c_str(), model.c_str()));
    return fuzzy && fuzzy.get()[0] ? fuzzy.get()[0] : nullptr;
}

// Under d.queries.
const lfCamera* findCamera(Database& d, const std::string& make, const std::string& model) {
    auto key = std::make_pair(make, model);
    if (auto it = d.cameras.find(key); it != d.cameras.end()) return it->second;
    const lfCamera* camera = lookUpCamera(d.db, make, model);
    if (d.cameras.size() < Database::kMaxRemembered) d.cameras.emplace(std::move(key), camera);
    return camera;
}

// lensfun names the mounts of fixed-lens cameras in lower case ("canonG2").
bool isFixedLensMount(const char* mount) { return mount && std::islower(static_cast<unsigned char>(mount[0])); }

const lfLens* findLens(lfDatabase* db, const lfCamera* camera, const std::string& lensName) {
    if (!lensName.empty()) {
        std::unique_ptr<const lfLens*, ListDeleter> found(db->FindLenses(camera, nullptr, lensName.c_str()));
        if (found && found.get()[0]) return found.get()[0];
    }
    if (!isFixedLensMount(camera->Mount)) return nullptr;
    lfLens pattern;
    pattern.AddMount(camera->Mount);
    pattern.CropFactor = camera->CropFactor;
    std::unique_ptr<const lfLens*, ListDeleter> found(db->FindLenses(&pattern));
    if (!found) return nullptr;
    // The camera's own lens, not one of the converters listed for the same mount.
    for (const lfLens** l = found.get(); *l; ++l)
        if (!containsNoCase((*l)->Model, "converter") && !containsNoCase((*l)->Model, "adapter")) return *l;
    return nullptr;
}

float bilinear(const image::PixelBuffer& in, float x, float y, int channel) {
    x = std::clamp(x, 0.0f, float(in.width - 1));
    y = std::clamp(y, 0.0f, float(in.height - 1));
    int x0 = std::min(int(x), in.width - 2 < 0 ? 0 : in.width - 2);
    int y0 = std::min(int(y), in.height - 2 < 0 ? 0 : in.height - 2);
    int x1 = std::min(x0 + 1, in.width - 1), y1 = std::min(y0 + 1, in.height - 1);
    float fx = x - x0, fy = y - y0;
    float a = in.at(x0, y0)[channel], b = in.at(x1, y0)[channel];
    float c = in.at(x0, y1)[channel], d = in.at(x1, y1)[channel];
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

} // namespace

void preloadLensDatabase() { (void)loading(); }

bool findingLensProfileWaits(const std::string& make, const std::string& model) {
    return !make.empty() && !model.empty() && loading().wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::optional<LensProfile> findLensProfile(const std::string& make, const std::string& model,
                                           const std::string& lensName) {
    if (make.empty() || model.empty()) return std::nullopt;
    Database& d = database();
    std::lock_guard lock(d.queries);
    const lfCamera* camera = findCamera(d, make, model);
    if (!camera) return std::nullopt;
    const lfLens* lens = findLens(d.db, camera, lensName);
    if (!lens) return std::nullopt;
    return LensProfile{camera, lens, lens->Model ? lens->Model : ""};
}

void applyLensCorrection(image::PixelBuffer& image, const LensProfile& profile, float focalLength, float aperture) {
    if (!profile.lens || !profile.camera || image.width < 2 || image.height < 2 || !(focalLength > 0)) return;
    int flags = LF_MODIFY_TCA | LF_MODIFY_DISTORTION | LF_MODIFY_SCALE;
    if (aperture > 0) flags |= LF_MODIFY_VIGNETTING;
    lfModifier modifier(profile.lens, profile.camera->CropFactor, image.width, image.height);
    // Scale 0 lets lensfun choose the scale that hides empty borders.
    int active = modifier.Initialize(profile.lens, LF_PF_F32, focalLength, aperture > 0 ? aperture : 8.0f, 1000.0f,
                                     0.0f, profile.lens->Type, flags, false);
    const int stride = image.width * 4 * int(sizeof(float));
    if (active & LF_MODIFY_VIGNETTING) {
        image::forEachRow(image.height, [&](int y) {
            modifier.ApplyColorModification(image.row(y), 0.0f, float(y), image.width, 1,
                                            LF_CR_4(RED, GREEN, BLUE, UNKNOWN), stride);
        });
    }
    if (active & (LF_MODIFY_TCA | LF_MODIFY_DISTORTION | LF_MODIFY_SCALE)) {
        image::PixelBuffer out(image.width, image.height);
        image::forEachRow(image.height, [&](int y) {
            std::vector<float> coords(std::size_t(image.width) * 6);
            if (!modifier.ApplySubpixelGeometryDistortion(0.0f, float(y), image.width, 1, coords.data())) {
                std::copy(image.row(y), image.row(y) + image.rowFloats(), out.row(y));
                return;
            }
            float* o = out.row(y);
            for (int x = 0; x < image.width; ++x, o += 4) {
                const float* c = coords.data() + std::size_t(x) * 6;
                for (int ch = 0; ch < 3; ++ch) o[ch] = bilinear(image, c[2 * ch], c[2 * ch + 1], ch);
                o[3] = 1.0f;
            }
        });
        image = std::move(out);
    }
}

} // namespace vesk::raw
