#pragma once
// A vision provider for the editor's tests: each route answers a coverage raster (all
// white), an empty one (all black) or nothing (the evaluation failed), and every
// evaluation is counted. Holding an answer back is the test's vision queue: its jobs
// run only when the test lets them.

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Engine/MaskRender/SubjectMaskProvider.h"

namespace vesk::test {

class FakeSubjectMaskProvider final : public SubjectMaskProvider {
public:
    enum class Answer { coverage, empty, unavailable };

    Answer answer = Answer::coverage;                    // for routes not listed below
    std::unordered_map<VisionMaskRoute, Answer> answers; // per route

    SubjectMasks masks(const image::Image& decoded, const std::vector<VisionMaskRoute>& foci) const override {
        SubjectMasks out;
        for (const VisionMaskRoute& route : foci) {
            ++evaluations;
            {
                std::lock_guard lock(mutex_);
                routes_.push_back(route);
            }
            auto it = answers.find(route);
            const Answer a = it == answers.end() ? answer : it->second;
            if (a == Answer::unavailable) continue;
            const float v = a == Answer::coverage ? 1.0f : 0.0f;
            out.byRoute.emplace(route, image::Image::constant({v, v, v, 1.0f}).cropped(decoded.extent()));
        }
        return out;
    }

    std::vector<VisionMaskRoute> routes() const {
        std::lock_guard lock(mutex_);
        return routes_;
    }

    mutable std::atomic<int> evaluations{0};

private:
    mutable std::mutex mutex_;
    mutable std::vector<VisionMaskRoute> routes_;
};

} // namespace vesk::test
