// Compiled once per build configuration with the settings as definitions.
#include "core/deployment.hpp"

namespace vantor::core {

const Deployment& deployment() noexcept {
    static constexpr Deployment d{
        {VANTOR_AA_TESSEL_V0_IMPLEMENTATION_VALUE, VANTOR_AA_TESSEL_V1_IMPLEMENTATION_VALUE,
         VANTOR_AA_TESSEL_V2_IMPLEMENTATION_VALUE},
        {VANTOR_AA_TESSEL_V0_FACTORY_VALUE, VANTOR_AA_TESSEL_V1_FACTORY_VALUE,
         VANTOR_AA_TESSEL_V2_FACTORY_VALUE},
        VANTOR_AA_ECDSA_VALIDATOR_VALUE,
        VANTOR_AA_META_FACTORY_VALUE,
        VANTOR_AA_HOSTED_BASE_URL_VALUE,
    };
    return d;
}

}  // namespace vantor::core
