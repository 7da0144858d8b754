pragma Singleton

import QtQuick

// The window's palette, type scale and radii, named once. Colours are opaque #rrggbb.
QtObject {
    // Surfaces and lines
    readonly property color windowBackground: "#f4f5f8"
    readonly property color cardSurface: "#ffffff"
    readonly property color raisedSurface: "#f7f8fb"
    readonly property color softSurface: "#fbfbfd"
    readonly property color cardBorder: "#e8eaf0"
    readonly property color stepsBoxBorder: "#e7e9ef"
    readonly property color stepFooterBorder: "#e4e7ee"
    readonly property color selectorBorder: "#d9dee8"
    readonly property color divider: "#eceef3"
    readonly property color progressTrack: "#e4e6ed"
    readonly property color popupBorder: "#dfe3eb"

    // Text greys, darkest first
    readonly property color displayName: "#1b2231"
    readonly property color profileName: "#293143"
    readonly property color secretsCaption: "#555e70"
    readonly property color oauthHint: "#616a7b"
    readonly property color statusLine: "#687183"
    readonly property color chevron: "#70798a"
    readonly property color note: "#7b8494"
    readonly property color headerSubtitle: "#7d8594"
    readonly property color makerLine: "#858d9d"
    readonly property color caption: "#8b93a2"
    readonly property color sidebarCaption: "#9299a7"

    // Accent (indigo)
    readonly property color guideAccent: "#4d48d5"
    readonly property color stepCaption: "#5b57d9"
    readonly property color oauthStateCaption: "#4945b8"
    readonly property color oauthStateBox: "#f2f2ff"
    readonly property color makerLineHover: "#4541cb"
    readonly property color profileAccent: "#3430d9"

    // State colours
    readonly property color successText: "#27714f"
    readonly property color successBox: "#effaf4"
    readonly property color successPill: "#eaf8f1"
    readonly property color successSafeMode: "#f1faf5"
    readonly property color successBorder: "#ccebdc"
    readonly property color successDot: "#25a56a"
    readonly property color errorText: "#a33b33"
    readonly property color errorBox: "#fff0ef"
    readonly property color errorBorder: "#f1c9c5"
    readonly property color neutralText: "#656e80"
    readonly property color neutralBox: "#eeeff4"
    readonly property color neutralDot: "#aeb5c2"
    readonly property color safeModeText: "#5b806d"

    // Service colours
    readonly property color tracker: "#695ee8"
    readonly property color metrica: "#e65b43"
    readonly property color webmaster: "#2f8fdb"
    readonly property color direct: "#24a56a"
    readonly property color wiki: "#d59a22"
    readonly property color disk: "#1788e8"
    readonly property color nonService: "#777f90"

    // Radii
    readonly property int cardRadius: 18
    readonly property int stepsBoxRadius: 14
    readonly property int stepFooterRadius: 13
    readonly property int capabilityCardRadius: 13
    readonly property int boxRadius: 12
    readonly property int capabilityBadgeRadius: 11
    readonly property int selectorRadius: 10
    readonly property int pillRadius: 10
    readonly property int messageBoxRadius: 9
    readonly property int progressRadius: 4
    readonly property int popupRadius: 14
}
