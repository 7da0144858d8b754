// The Tracker, Wiki and Direct forms turned into their settings files.
#pragma once

#include <string>

namespace tarvonel {

// Each throws Error with the form's problem or the write failure; a failure leaves the file
// as it was.
void save_tracker_settings(const std::string& profile, const std::string& org_id, bool identity_hub,
                           const std::string& queues);
void save_wiki_settings(const std::string& profile, const std::string& org_id, bool identity_hub);
void save_direct_settings(const std::string& profile, const std::string& client_login,
                          bool sandbox);

} // namespace tarvonel
