#pragma once
// How further masks combine with a local's primary mask: the operand with its
// operation, the flat list of terms that rendering and editing walk, and the bounded
// operand list every local holds. Plain values only; rasterising the terms belongs to
// the develop engine.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Recipe/JsonReading.h"
#include "Engine/Recipe/MaskSpec.h"

namespace vesk {

// How an operand combines with the mask built so far. Raw values "union", "intersect",
// "subtract", matched exactly and case-sensitively.
enum class MaskOp {
    union_,    // "union": per-pixel maximum
    intersect, // per-pixel minimum
    subtract,  // mask so far × (1 − operand)
};

std::string_view maskOpRawValue(MaskOp op);
std::optional<MaskOp> maskOpFromRawValue(std::string_view raw);

// One further mask of a local.
struct MaskOperand {
    std::string id; // upper-case UUID text
    MaskSpec spec;
    MaskOp op;

    MaskOperand(std::string id_, MaskSpec spec_, MaskOp op_) : id(std::move(id_)), spec(std::move(spec_)), op(op_) {}

    // The spec's counters; an operand has none of its own.
    std::int64_t decodeLossCount() const { return spec.decodeLossCount(); }
    void clearDecodeLossMetadata() { spec.clearDecodeLossMetadata(); }

    friend bool operator==(const MaskOperand&, const MaskOperand&) = default;

    Json toJson() const; // {"id", "spec", "op"}, always all three
    // "id" missing or not UUID text: a fresh UUID, silently. "spec" must read as a mask
    // spec and "op" as one of the three raw values, else the operand fails.
    static Decoded<MaskOperand> fromJson(const Json& v);
};

// One term of a local's mask: the primary mask (no op) or an operand's spec and op.
// Never stored; derived from a local on demand.
struct MaskTerm {
    MaskSpec spec;
    std::optional<MaskOp> op;

    MaskTerm(MaskSpec spec_, std::optional<MaskOp> op_ = std::nullopt) : spec(std::move(spec_)), op(op_) {}

    bool isPrimary() const { return !op.has_value(); }

    // An absent op equals only an absent op.
    friend bool operator==(const MaskTerm& a, const MaskTerm& b) {
        if (a.op.has_value() != b.op.has_value()) return false;
        if (a.op && *a.op != *b.op) return false;
        return a.spec == b.spec;
    }
};

// A local's operand list: never longer than `capacity`. Every way of filling it
// (construction, assignment, insertion) keeps only the first `capacity` elements and
// silently discards the rest; changing elements in place cannot grow it.
class MaskOperandList {
public:
    static constexpr std::size_t capacity = 8;

    using value_type = MaskOperand;
    using iterator = std::vector<MaskOperand>::iterator;
    using const_iterator = std::vector<MaskOperand>::const_iterator;

    MaskOperandList() = default;
    MaskOperandList(std::vector<MaskOperand> operands) : items_(std::move(operands)) { cut(); }
    MaskOperandList(std::initializer_list<MaskOperand> operands) : items_(operands) { cut(); }

    MaskOperandList& operator=(std::vector<MaskOperand> operands) {
        items_ = std::move(operands);
        cut();
        return *this;
    }

    MaskOperandList& operator=(std::initializer_list<MaskOperand> operands) {
        return *this = std::vector<MaskOperand>(operands);
    }

    const std::vector<MaskOperand>& items() const { return items_; }
    operator const std::vector<MaskOperand>&() const { return items_; }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    bool full() const { return items_.size() >= capacity; }

    MaskOperand& operator[](std::size_t i) { return items_[i]; }
    const MaskOperand& operator[](std::size_t i) const { return items_[i]; }
    MaskOperand& at(std::size_t i) { return items_.at(i); }
    const MaskOperand& at(std::size_t i) const { return items_.at(i); }
    MaskOperand& front() { return items_.front(); }
    const MaskOperand& front() const { return items_.front(); }
    MaskOperand& back() { return items_.back(); }
    const MaskOperand& back() const { return items_.back(); }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // Appends when below capacity; a full list stays as it is.
    void push_back(MaskOperand operand) {
        if (!full()) items_.push_back(std::move(operand));
    }
    // Inserts, then cuts to capacity (so inserting into a full list drops its last element).
    iterator insert(const_iterator position, MaskOperand operand) {
        auto index = position - items_.cbegin();
        items_.insert(position, std::move(operand));
        cut();
        return items_.begin() + index;
    }
    iterator erase(const_iterator position) { return items_.erase(position); }
    iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }
    void pop_back() { items_.pop_back(); }
    void clear() { items_.clear(); }

    friend bool operator==(const MaskOperandList&, const MaskOperandList&) = default;

private:
    void cut() {
        if (items_.size() > capacity) items_.erase(items_.begin() + capacity, items_.end());
    }

    std::vector<MaskOperand> items_;
};

} // namespace vesk
