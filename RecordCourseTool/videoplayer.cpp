// VideoPlayer and VideoOutput over Qt Multimedia.
#include "RecordCourseTool/videoplayer.h"

#include <QAbstractVideoSurface>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

static_assert(int(VideoPlayer::EndOfMedia) == int(QMediaPlayer::EndOfMedia));
static_assert(int(VideoPlayer::InvalidMedia) == int(QMediaPlayer::InvalidMedia));
static_assert(int(VideoPlayer::UnknownMediaStatus) == int(QMediaPlayer::UnknownMediaStatus));

namespace {

// How often the player reports its position while it plays.
constexpr int kPositionIntervalMs = 200;

}  // namespace

// Takes the player's pictures as 32-bit RGB and hands copies to its widget.
class FrameSurface : public QAbstractVideoSurface {
 public:
  explicit FrameSurface(VideoOutput* output) : QAbstractVideoSurface(output), m_output(output) {}

  QList<QVideoFrame::PixelFormat> supportedPixelFormats(
      QAbstractVideoBuffer::HandleType type) const override {
    if (type != QAbstractVideoBuffer::NoHandle) return {};
    return {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32};
  }

  bool present(const QVideoFrame& frame) override {
    QVideoFrame mapped(frame);
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly)) return false;
    const QImage::Format format = QVideoFrame::imageFormatFromPixelFormat(mapped.pixelFormat());
    if (format == QImage::Format_Invalid) {
      mapped.unmap();
      return false;
    }
    // A deep copy: the frame's memory goes back to the player on unmap.
    const QImage image =
        QImage(mapped.bits(), mapped.width(), mapped.height(), mapped.bytesPerLine(), format)
            .copy();
    mapped.unmap();
    if (QThread::currentThread() == m_output->thread()) {
      m_output->showFrame(image);
    } else {
      QPointer<VideoOutput> output(m_output);
      QMetaObject::invokeMethod(
          m_output,
          [output, image] {
            if (output) output->showFrame(image);
          },
          Qt::QueuedConnection);
    }
    return true;
  }

 private:
  VideoOutput* m_output;
};

VideoOutput::VideoOutput(QWidget* parent) : QWidget(parent), m_surface(new FrameSurface(this)) {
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

VideoPlayer::VideoPlayer(QObject* parent)
    : QObject(parent), m_player(new QMediaPlayer(this, QMediaPlayer::VideoSurface)) {
  m_player->setNotifyInterval(kPositionIntervalMs);
  connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
    emit mediaStatusChanged(static_cast<MediaStatus>(s));
  });
  connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPlayer::positionChanged);
  connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPlayer::durationChanged);
}

VideoPlayer::~VideoPlayer() = default;

void VideoPlayer::setRenderer(VideoOutput* output) {
  m_player->setVideoOutput(output != nullptr ? output->surface() : nullptr);
}

void VideoPlayer::setFile(const QString& path) {
  if (path == m_file && !m_player->media().isNull()) return;
  m_file = path;
  m_player->setMedia(QUrl::fromLocalFile(path));
}

void VideoPlayer::play() { m_player->play(); }

void VideoPlayer::pause(bool paused) {
  if (paused) {
    m_player->pause();
  } else {
    m_player->play();
  }
}

void VideoPlayer::stop() { m_player->stop(); }

void VideoPlayer::setPosition(qint64 ms) { m_player->setPosition(ms); }

qint64 VideoPlayer::position() const { return m_player->position(); }

qint64 VideoPlayer::duration() const { return m_player->duration(); }

bool VideoPlayer::isPlaying() const { return m_player->state() == QMediaPlayer::PlayingState; }

bool VideoPlayer::isPaused() const { return m_player->state() == QMediaPlayer::PausedState; }
