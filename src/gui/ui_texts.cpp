/*
 * Parses each site URL with QUrl and keeps only the host name that the window shows.
 */
#include "gui/ui_texts.hpp"

#include "gui/oauth_signin.hpp"

#include <QUrl>

namespace tarvonel {

namespace {

QString host_of(const std::string& url) {
    return QUrl(QString::fromStdString(url)).host();
}

} // namespace

QString UiTexts::oauth_site_host() {
    return host_of(oauth_site_url());
}

QString UiTexts::maker_site_host() {
    return host_of(maker_site_url());
}

} // namespace tarvonel
