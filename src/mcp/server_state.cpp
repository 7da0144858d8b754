/*
 * Turns each optional client in ServerState into a reference, or throws Error with a fixed message
 * naming the unconfigured service, so tool code can call one guard and then use the client without
 * checking for absence.
 */
#include "mcp/server_state.hpp"

#include "core/error.hpp"

namespace tarvonel {

namespace {

// Shared by the six guards; the returned reference points into the state, so it stays valid only
// while that ServerState lives.
template <typename Client>
const Client& require(const std::optional<Client>& client, const char* not_configured) {
    if (!client) {
        throw Error(not_configured);
    }
    return *client;
}

} // namespace

const TrackerClient& require_tracker(const ServerState& state) {
    return require(state.tracker, "Tracker не настроен; сохраните подключение в Тарвонел MCP");
}

const MetricaClients& require_metrica(const ServerState& state) {
    return require(state.metrica, "Метрика не настроена; подключите профиль в Тарвонел MCP");
}

const WebmasterClient& require_webmaster(const ServerState& state) {
    return require(state.webmaster, "Вебмастер не настроен; подключите профиль в Тарвонел MCP");
}

const DirectClient& require_direct(const ServerState& state) {
    return require(state.direct, "Директ не настроен; подключите профиль в Тарвонел MCP");
}

const WikiClient& require_wiki(const ServerState& state) {
    return require(state.wiki, "Вики не настроена; сохраните подключение в Тарвонел MCP");
}

const DiskClients& require_disk(const ServerState& state) {
    return require(state.disk, "Диск не настроен; подключите профиль в Тарвонел MCP");
}

} // namespace tarvonel
