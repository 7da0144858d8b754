// What `serve` builds once at its start and every tool call reads. A client is absent when
// the profile's settings or token did not allow it to be built; nothing here changes while the
// server runs.
#pragma once

#include <optional>

#include "direct.hpp"
#include "disk.hpp"
#include "metrica.hpp"
#include "profile_store/profiles.hpp"
#include "tracker.hpp"
#include "webmaster.hpp"
#include "wiki.hpp"

namespace tarvonel {

struct ServerState {
    ProfileName profile = ProfileName::default_profile();
    std::optional<TrackerClient> tracker;
    std::optional<MetricaClients> metrica;
    std::optional<WebmasterClient> webmaster;
    std::optional<DirectClient> direct;
    std::optional<WikiClient> wiki;
    std::optional<DiskClients> disk;
};

// The service guards: the client, or the service's fixed not-configured error.
const TrackerClient& require_tracker(const ServerState& state);
const MetricaClients& require_metrica(const ServerState& state);
const WebmasterClient& require_webmaster(const ServerState& state);
const DirectClient& require_direct(const ServerState& state);
const WikiClient& require_wiki(const ServerState& state);
const DiskClients& require_disk(const ServerState& state);

} // namespace tarvonel
