#include "gui/logo_image.hpp"

#include <QImage>
#include <QImageReader>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>
#include <future>

namespace tarvonel {

namespace {

// Twice the size it is drawn at, for a sharp picture on a Retina screen; the window's
// description asks for this size.
const QSize kDecodedSize(92, 92);

QImage decode(const QSize& size) {
    QImageReader reader(QStringLiteral(":/qt/qml/Tarvonel/ui/images/logo.png"));
    if (size.isValid()) {
        reader.setScaledSize(size);
    }
    return reader.read();
}

std::shared_future<QImage>& decoding() {
    static std::shared_future<QImage> image =
        std::async(std::launch::async, [] { return decode(kDecodedSize); }).share();
    return image;
}

class LogoProvider final : public QQuickImageProvider {
  public:
    LogoProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    // Asked on the UI thread while the window is made; by then the picture is usually ready.
    QImage requestImage(const QString&, QSize* size, const QSize& requested) override {
        QImage image = requested == kDecodedSize ? decoding().get() : decode(requested);
        if (size != nullptr) {
            *size = image.size();
        }
        return image;
    }
};

} // namespace

void start_decoding_logo() {
    decoding();
}

QQuickImageProvider* make_logo_provider() {
    return new LogoProvider;
}

} // namespace tarvonel
