// The review window's player: the player layer behind the few calls and
// signals the window uses, drawing its pictures into a VideoOutput widget of
// our own (painted by the widget, so the picture shows on any X server and in
// a grab of the window). The layer's reports are handled on the thread that
// owns the player, the window's. Positions and durations are in milliseconds.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "platform/player/player.h"

class VideoPlayer;

// Shows the pictures of a player; black until the first picture arrives.
// The player draws them to fit the widget, with the video's aspect.
class VideoOutput : public QWidget {
  Q_OBJECT

 public:
  explicit VideoOutput(QWidget* parent = nullptr);
  ~VideoOutput() override;

  // The picture shown last (null before the first).
  QImage frame() const { return m_frame; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class VideoPlayer;
  void showFrame(const QImage& frame);
  void tellSize();

  QImage m_frame;
  QPointer<VideoPlayer> m_player;
};

class VideoPlayer : public QObject {
  Q_OBJECT

 public:
  // The values of the media status; the window relies on EndOfMedia being 7.
  // This player reports LoadingMedia, LoadedMedia, EndOfMedia and
  // InvalidMedia.
  enum MediaStatus {
    UnknownMediaStatus = 0,
    NoMedia = 1,
    LoadingMedia = 2,
    LoadedMedia = 3,
    StalledMedia = 4,
    BufferingMedia = 5,
    BufferedMedia = 6,
    EndOfMedia = 7,
    InvalidMedia = 8,
  };
  Q_ENUM(MediaStatus)

  explicit VideoPlayer(QObject* parent = nullptr);
  ~VideoPlayer() override;

  void setRenderer(VideoOutput* output);
  // Opens the file (unless it is the one open already); the first picture
  // shows once it is loaded.
  void setFile(const QString& path);
  QString file() const { return m_file; }
  // Starts or resumes; after the end of the media it starts from the beginning.
  void play();
  void pause(bool paused);
  void stop();
  void setPosition(qint64 ms);
  qint64 position() const;
  qint64 duration() const;
  bool isPlaying() const;
  bool isPaused() const;

 signals:
  void mediaStatusChanged(VideoPlayer::MediaStatus status);
  void positionChanged(qint64 position);
  void durationChanged(qint64 duration);
  // Repeats are never set on this player; declared for the window's
  // connections and never emitted.
  void repeatChanged(int repeat);
  void currentRepeatChanged(int repeat);

 protected:
  void customEvent(QEvent* event) override;

 private:
  friend class VideoOutput;
  void showPicture(const platform::PlayerPicture& picture);
  void setPictureSize(const QSize& size);

  QPointer<VideoOutput> m_output;
  QString m_file;
  std::unique_ptr<platform::Player> m_player;
};
