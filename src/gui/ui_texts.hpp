// The shared texts that the window's description needs, offered to it as one singleton.
#pragma once

#include "gui/texts.hpp"

#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace tarvonel {

class UiTexts : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Texts)
    QML_SINGLETON
    // The words the window compares a service's status against.
    Q_PROPERTY(QString connectedMasculine READ connected_masculine CONSTANT)
    Q_PROPERTY(QString connectedFeminine READ connected_feminine CONSTANT)
    // What the OAuth block shows before its three callbacks are raised.
    Q_PROPERTY(QString oauthOpening READ oauth_opening CONSTANT)
    Q_PROPERTY(QString oauthSaving READ oauth_saving CONSTANT)
    Q_PROPERTY(QString oauthExchanging READ oauth_exchanging CONSTANT)
    // The host names the window shows: the OAuth service's site and the maker's site.
    Q_PROPERTY(QString oauthSiteHost READ oauth_site_host CONSTANT)
    Q_PROPERTY(QString makerSiteHost READ maker_site_host CONSTANT)

  public:
    static QString connected_masculine() { return QString::fromUtf8(texts::kConnectedMasculine); }
    static QString connected_feminine() { return QString::fromUtf8(texts::kConnectedFeminine); }
    static QString oauth_opening() { return QString::fromUtf8(texts::kOAuthOpening); }
    static QString oauth_saving() { return QString::fromUtf8(texts::kOAuthSaving); }
    static QString oauth_exchanging() { return QString::fromUtf8(texts::kOAuthExchanging); }
    static QString oauth_site_host();
    static QString maker_site_host();
};

} // namespace tarvonel
