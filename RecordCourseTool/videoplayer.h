// The review window's player: Qt Multimedia's QMediaPlayer behind the few
// calls and signals the window uses, drawing its pictures into a VideoOutput
// widget of our own (a video surface painted by the widget, so the picture
// shows on any X server and in a grab of the window). Positions and
// durations are in milliseconds.
#pragma once

#include <QImage>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QWidget>

class FrameSurface;

// Shows the pictures of a player; black until the first picture arrives.
class VideoOutput : public QWidget {
  Q_OBJECT

 public:
  explicit VideoOutput(QWidget* parent = nullptr);
  ~VideoOutput() override;

  // The picture shown last (null before the first).
  QImage frame() const { return m_frame; }
  FrameSurface* surface() const { return m_surface; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class FrameSurface;
  void showFrame(const QImage& frame);

  FrameSurface* m_surface;
  QImage m_frame;
};

class VideoPlayer : public QObject {
  Q_OBJECT

 public:
  // The values of the media status; the window relies on EndOfMedia being 7.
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

 private:
  QMediaPlayer* m_player;
  QString m_file;
};
