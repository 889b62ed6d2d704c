// VideoPlayer over the player layer, and VideoOutput.
#include "RecordCourseTool/videoplayer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPainter>

namespace {

// Posted to the player when the layer has news: handled on its thread.
const QEvent::Type kPumpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

VideoPlayer::MediaStatus ToMediaStatus(platform::Player::Status status) {
  switch (status) {
    case platform::Player::Status::Loading:
      return VideoPlayer::LoadingMedia;
    case platform::Player::Status::Loaded:
      return VideoPlayer::LoadedMedia;
    case platform::Player::Status::EndOfMedia:
      return VideoPlayer::EndOfMedia;
    case platform::Player::Status::InvalidMedia:
      break;
  }
  return VideoPlayer::InvalidMedia;
}

void ReleasePixels(void* info) { delete static_cast<std::shared_ptr<uint8_t[]>*>(info); }

}  // namespace

VideoOutput::VideoOutput(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoOutput::~VideoOutput() = default;

void VideoOutput::showFrame(const QImage& frame) {
  m_frame = frame;
  update();
}

void VideoOutput::tellSize() {
  if (m_player != nullptr) m_player->setPictureSize(size() * devicePixelRatioF());
}

void VideoOutput::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  tellSize();
}

void VideoOutput::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (m_frame.isNull()) return;
  // Centred as the player drew it for this size; a picture of the size
  // before a resize is scaled to fit until the next one comes.
  QSize size = m_frame.size() / m_frame.devicePixelRatio();
  if (size.width() > width() || size.height() > height()) {
    size.scale(this->size(), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
  }
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.drawImage(target, m_frame);
}

// The layer's wake-up comes on any thread and posts one event to this
// object; Qt drops what is still posted when the object goes, and the
// destructor ends the layer first, so nothing is posted later.
VideoPlayer::VideoPlayer(QObject* parent) : QObject(parent) {
  platform::Player::Callbacks callbacks;
  callbacks.wake = [this] { QCoreApplication::postEvent(this, new QEvent(kPumpEvent)); };
  callbacks.status = [this](platform::Player::Status status) {
    emit mediaStatusChanged(ToMediaStatus(status));
  };
  callbacks.duration = [this](int64_t ms) { emit durationChanged(ms); };
  callbacks.position = [this](int64_t ms) { emit positionChanged(ms); };
  callbacks.picture = [this](const platform::PlayerPicture& picture) { showPicture(picture); };
  m_player = std::make_unique<platform::Player>(std::move(callbacks));
}

VideoPlayer::~VideoPlayer() { m_player.reset(); }

void VideoPlayer::customEvent(QEvent* event) {
  if (event->type() == kPumpEvent) m_player->Pump();
}

void VideoPlayer::showPicture(const platform::PlayerPicture& picture) {
  if (!m_output) return;
  // The padding byte of each pixel becomes an opaque alpha, as the image
  // format requires.
  for (int y = 0; y < picture.height; ++y) {
    uint8_t* pixel = picture.pixels.get() + static_cast<size_t>(y) * picture.stride + 3;
    for (int x = 0; x < picture.width; ++x, pixel += 4) *pixel = 0xff;
  }
  // The image keeps the layer's pixels alive; no copy.
  auto* pixels = new std::shared_ptr<uint8_t[]>(picture.pixels);
  QImage image(pixels->get(), picture.width, picture.height, picture.stride,
               QImage::Format_RGB32, &ReleasePixels, pixels);
  image.setDevicePixelRatio(m_output->devicePixelRatioF());
  m_output->showFrame(image);
}

void VideoPlayer::setPictureSize(const QSize& size) {
  m_player->SetPictureSize(size.width(), size.height());
}

void VideoPlayer::setRenderer(VideoOutput* output) {
  m_output = output;
  if (output == nullptr) return;
  output->m_player = this;
  output->tellSize();
}

void VideoPlayer::setFile(const QString& path) {
  if (path == m_file) return;
  m_file = path;
  m_player->Open(QFile::encodeName(path).toStdString());
}

void VideoPlayer::play() { m_player->Play(); }

void VideoPlayer::pause(bool paused) {
  if (paused) {
    m_player->Pause();
  } else {
    m_player->Play();
  }
}

void VideoPlayer::stop() { m_player->Stop(); }

void VideoPlayer::setPosition(qint64 ms) { m_player->Seek(ms); }

qint64 VideoPlayer::position() const { return m_player->Position(); }

qint64 VideoPlayer::duration() const { return m_player->Duration(); }

bool VideoPlayer::isPlaying() const {
  return m_player->state() == platform::Player::State::Playing;
}

bool VideoPlayer::isPaused() const { return m_player->state() == platform::Player::State::Paused; }
