// The six service checks behind the pages' "Проверить подключение" buttons: build the
// service's client from the profile exactly as `serve` would, send one harmless read, and
// describe the answer in one line. Each blocks its calling thread; errors are Error values.
#pragma once

#include <string>

namespace tarvonel {

std::string check_tracker_access(const std::string& profile);
std::string check_metrica_access(const std::string& profile);
std::string check_webmaster_access(const std::string& profile);
std::string check_direct_account(const std::string& profile);
std::string check_wiki_access(const std::string& profile);
std::string check_disk_access(const std::string& profile);

// The same checks with the profile's token handed in: the token check reads it once for all
// six. Each still loads its settings first, so a settings error comes before anything else.
std::string check_tracker_access_with_token(const std::string& profile, const std::string& token);
std::string check_metrica_access_with_token(const std::string& profile, const std::string& token);
std::string check_webmaster_access_with_token(const std::string& profile, const std::string& token);
std::string check_direct_account_with_token(const std::string& profile, const std::string& token);
std::string check_wiki_access_with_token(const std::string& profile, const std::string& token);
std::string check_disk_access_with_token(const std::string& profile, const std::string& token);

} // namespace tarvonel
