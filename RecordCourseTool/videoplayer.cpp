// VideoPlayer over the player layer, and VideoOutput.
#include "RecordCourseTool/videoplayer.h"

#include <QFile>
#include <QPainter>

namespace {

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

void VideoOutput::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (m_frame.isNull()) return;
  // The whole picture, as large as fits, centred.
  QSize size = m_frame.size();
  size.scale(this->size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, m_frame);
}

// The player's reports come on its own thread; each is posted to this object,
// and Qt drops what is still posted when the object goes. The destructor
// stops the player's thread before the object goes, so none is posted later.
VideoPlayer::VideoPlayer(QObject* parent) : QObject(parent) {
  platform::Player::Callbacks callbacks;
  callbacks.status = [this](platform::Player::Status status) {
    QMetaObject::invokeMethod(
        this, [this, status] { emit mediaStatusChanged(ToMediaStatus(status)); },
        Qt::QueuedConnection);
  };
  callbacks.duration = [this](int64_t ms) {
    QMetaObject::invokeMethod(
        this, [this, ms] { emit durationChanged(ms); }, Qt::QueuedConnection);
  };
  callbacks.position = [this](int64_t ms) {
    QMetaObject::invokeMethod(
        this, [this, ms] { emit positionChanged(ms); }, Qt::QueuedConnection);
  };
  callbacks.picture = [this](const platform::PlayerPicture& picture) {
    bool post = false;
    {
      std::lock_guard lock(m_pictureMutex);
      post = !m_picture;
      m_picture = picture;
    }
    if (post) QMetaObject::invokeMethod(this, &VideoPlayer::showPicture, Qt::QueuedConnection);
  };
  m_player = std::make_unique<platform::Player>(std::move(callbacks));
}

VideoPlayer::~VideoPlayer() { m_player.reset(); }

void VideoPlayer::showPicture() {
  std::optional<platform::PlayerPicture> picture;
  {
    std::lock_guard lock(m_pictureMutex);
    picture.swap(m_picture);
  }
  if (!picture || !m_output) return;
  // The image keeps the player's pixels alive; no copy.
  auto* pixels = new std::shared_ptr<uint8_t[]>(picture->pixels);
  const QImage image(pixels->get(), picture->width, picture->height, picture->stride,
                     QImage::Format_RGB32, &ReleasePixels, pixels);
  m_output->showFrame(image);
}

void VideoPlayer::setRenderer(VideoOutput* output) { m_output = output; }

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
