// The version of this engine, times 10000 (2.0706). Table files newer than this are refused; the
// dictionary is written for this version unless an older target is asked for.
#pragma once

#include <cstdint>

namespace halvo {

constexpr uint32_t kEngineVersion = 20706;

}  // namespace halvo
