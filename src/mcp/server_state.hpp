// What `serve` builds once at its start and every tool call reads.
#pragma once

#include "profile_store/profiles.hpp"

namespace tarvonel {

struct ServerState {
    ProfileName profile = ProfileName::default_profile();
};

} // namespace tarvonel
