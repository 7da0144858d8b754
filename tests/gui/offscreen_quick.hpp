// The set-up every offscreen window test shares: the offscreen platform, the software scene
// graph, and a runtime directory of its own when there is none (Qt warns without one, and a
// window test must run free of warnings). Made before the application object.
#pragma once

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarvonel::testing {

class OffscreenQuick {
  public:
    OffscreenQuick() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            std::string pattern = "/tmp/tarvonel-window-test-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                runtime_ = pattern;
                qputenv("XDG_RUNTIME_DIR", runtime_.c_str());
            }
        }
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    OffscreenQuick(const OffscreenQuick&) = delete;
    OffscreenQuick& operator=(const OffscreenQuick&) = delete;
    ~OffscreenQuick() {
        if (!runtime_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(runtime_, ignored);
        }
    }

  private:
    std::string runtime_;
};

} // namespace tarvonel::testing
