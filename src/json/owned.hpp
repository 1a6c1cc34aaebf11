// Releases a JSON value when the scope ends.
#pragma once

#include "json/value.hpp"

namespace vantor::json {

class OwnedValue {
public:
    OwnedValue(Allocator a, Value v) noexcept : a_(a), v_(v) {}
    ~OwnedValue() { freeValue(a_, v_); }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;

    const Value& get() const noexcept { return v_; }
    const Value* operator->() const noexcept { return &v_; }

private:
    Allocator a_;
    Value v_;
};

}  // namespace vantor::json
