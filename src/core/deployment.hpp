// The deployment configuration fixed at build time: per-version account
// implementation and factory, the ECDSA validator, the meta-factory and the
// hosted endpoint's base URL, all as text.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantor::core {

inline constexpr std::uint32_t kTesselVersionCount = 3;

struct Deployment {
    std::string_view implementation[kTesselVersionCount];
    std::string_view factory[kTesselVersionCount];
    std::string_view ecdsaValidator;
    std::string_view metaFactory;
    std::string_view hostedBaseUrl;
};

const Deployment& deployment() noexcept;

}  // namespace vantor::core
