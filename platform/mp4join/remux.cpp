// Stream-copy remuxing over libavformat: inputs read packet by packet, time
// stamps shifted onto one continuous output time line, written through an
// output context whose I/O goes to a temporary file beside the target.
#include "platform/mp4join/remux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/files/files.h"
#include "platform/mp4join/write_behind.h"

namespace platform::remux {
namespace {

using platform::Status;

constexpr AVRational kMicroseconds = {1, AV_TIME_BASE};
constexpr int kWriteBufferSize = 1 << 20;
// Packets of other streams held while a range looks for its key frame.
constexpr size_t kMaxHeldPackets = 4096;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// One input file, opened as MP4 from the local file system only, so that a
// file's contents can never make the library open another file or a URL.
class Input {
 public:
  ~Input() { avformat_close_input(&ctx_); }

  Status Open(const std::string& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc =
        avformat_open_input(&ctx_, ("file:" + path).c_str(), av_find_input_format("mp4"), &options);
    av_dict_free(&options);
    if (rc < 0) return Status::Error("cannot open " + path + ": " + AvError(rc));
    const int info = FindStreamInfo();
    if (info < 0) return Status::Error("cannot read " + path + ": " + AvError(info));
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
      const AVStream* st = ctx_->streams[i];
      const AVMediaType type = st->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
          type == AVMEDIA_TYPE_AUDIO) {
        kept_.push_back(static_cast<int>(i));
      }
    }
    if (kept_.empty()) return Status::Error(path + " holds no audio or video");
    return Status::Ok();
  }

  AVFormatContext* ctx() const { return ctx_; }
  // Input stream indexes in output order.
  const std::vector<int>& kept() const { return kept_; }
  const AVStream* stream(size_t out) const { return ctx_->streams[kept_[out]]; }
  // Output index of an input stream, or -1 when it is not kept.
  int OutputIndex(int stream_index) const {
    auto it = std::find(kept_.begin(), kept_.end(), stream_index);
    return it == kept_.end() ? -1 : static_cast<int>(it - kept_.begin());
  }
  // The stream the cut follows: the first video stream, else the first.
  size_t Reference() const {
    for (size_t o = 0; o < kept_.size(); ++o) {
      if (stream(o)->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return o;
    }
    return 0;
  }
  // The earliest start of a kept stream, in microseconds.
  std::int64_t StartUs() const {
    std::int64_t start = AV_NOPTS_VALUE;
    for (size_t o = 0; o < kept_.size(); ++o) {
      const AVStream* st = stream(o);
      if (st->start_time == AV_NOPTS_VALUE) continue;
      const std::int64_t us = av_rescale_q(st->start_time, st->time_base, kMicroseconds);
      if (start == AV_NOPTS_VALUE || us < start) start = us;
    }
    if (start == AV_NOPTS_VALUE) start = ctx_->start_time;
    return start == AV_NOPTS_VALUE ? 0 : start;
  }

 private:
  // The library decodes a first frame of a stream for what its header does
  // not say; one decoding thread does that without starting a pool per stream.
  int FindStreamInfo() {
    std::vector<AVDictionary*> options(ctx_->nb_streams, nullptr);
    for (AVDictionary*& o : options) av_dict_set(&o, "threads", "1", 0);
    const int rc = avformat_find_stream_info(ctx_, options.data());
    for (AVDictionary*& o : options) av_dict_free(&o);
    return rc;
  }

  AVFormatContext* ctx_ = nullptr;
  std::vector<int> kept_;
};

Status SameStreams(const Input& a, const Input& b) {
  if (a.kept().size() != b.kept().size()) {
    return Status::Error("the files hold different numbers of streams");
  }
  for (size_t o = 0; o < a.kept().size(); ++o) {
    const AVCodecParameters* x = a.stream(o)->codecpar;
    const AVCodecParameters* y = b.stream(o)->codecpar;
    bool same =
        x->codec_type == y->codec_type && x->codec_id == y->codec_id &&
        x->extradata_size == y->extradata_size &&
        (x->extradata_size == 0 ||
         std::memcmp(x->extradata, y->extradata, static_cast<size_t>(x->extradata_size)) == 0);
    if (x->codec_type == AVMEDIA_TYPE_VIDEO) {
      same = same && x->width == y->width && x->height == y->height;
    } else {
      same = same && x->sample_rate == y->sample_rate &&
             x->ch_layout.nb_channels == y->ch_layout.nb_channels;
    }
    if (!same) {
      return Status::Error("stream " + std::to_string(o) + " differs between the files");
    }
  }
  return Status::Ok();
}

// Output I/O onto the temporary file, handed to the disk behind the writes.
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd), behind_(fd) {}

  static int Write(void* opaque, uint8_t* data, int size) {
    auto* sink = static_cast<FileSink*>(opaque);
    // The system's own error, so a failure says why (a full disk).
    if (!WriteAll(sink->fd_, reinterpret_cast<const char*>(data), static_cast<size_t>(size))) {
      return AVERROR(errno);
    }
    sink->pos_ += size;
    return sink->behind_.Wrote(sink->pos_) ? size : AVERROR(errno);
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* sink = static_cast<FileSink*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat st;
      return fstat(sink->fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(sink->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (at < 0) return AVERROR(errno);
    sink->pos_ = at;
    return static_cast<int64_t>(at);
  }

 private:
  const int fd_;
  off_t pos_ = 0;  // the file position
  WriteBehind behind_;
};

class Output {
 public:
  ~Output() {
    if (ctx_ != nullptr) {
      if (ctx_->pb != nullptr) {
        av_freep(&ctx_->pb->buffer);
        avio_context_free(&ctx_->pb);
      }
      avformat_free_context(ctx_);
    }
  }

  // Streams as those of first, written onto sink.
  Status Open(const Input& first, FileSink* sink) {
    int rc = avformat_alloc_output_context2(&ctx_, nullptr, "mp4", nullptr);
    if (rc < 0) return Status::Error("no MP4 writer: " + AvError(rc));
    for (size_t o = 0; o < first.kept().size(); ++o) {
      const AVStream* in = first.stream(o);
      AVStream* out = avformat_new_stream(ctx_, nullptr);
      if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
        return Status::Error("cannot add a stream");
      }
      out->codecpar->codec_tag = 0;
      out->time_base = in->time_base;
      out->sample_aspect_ratio = in->sample_aspect_ratio;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kWriteBufferSize));
    if (buffer == nullptr) return Status::Error("out of memory");
    ctx_->pb = avio_alloc_context(buffer, kWriteBufferSize, 1, sink, nullptr, FileSink::Write,
                                  FileSink::Seek);
    if (ctx_->pb == nullptr) {
      av_free(buffer);
      return Status::Error("out of memory");
    }
    // Left on automatic, the muxer empties the buffer after every packet
    // (one write per packet); the file is synced once when it is complete.
    ctx_->flush_packets = 0;
    rc = avformat_write_header(ctx_, nullptr);
    if (rc < 0) return Status::Error("cannot start the output: " + AvError(rc));
    last_dts_.assign(first.kept().size(), AV_NOPTS_VALUE);
    return Status::Ok();
  }

  AVFormatContext* ctx() const { return ctx_; }

  // Writes one packet already in output stream o's time base, keeping its
  // decoding times strictly increasing. Takes the packet's data.
  Status Write(AVPacket* pkt, size_t o) {
    std::int64_t& last = last_dts_[o];
    if (last != AV_NOPTS_VALUE && pkt->dts <= last) {
      const std::int64_t lift = last + 1 - pkt->dts;
      pkt->dts += lift;
      pkt->pts += lift;
    }
    if (pkt->pts < pkt->dts) pkt->pts = pkt->dts;
    last = pkt->dts;
    const AVRational tb = ctx_->streams[o]->time_base;
    end_us_ = std::max(end_us_, av_rescale_q(pkt->pts + pkt->duration, tb, kMicroseconds));
    pkt->stream_index = static_cast<int>(o);
    pkt->pos = -1;
    const int rc = av_interleaved_write_frame(ctx_, pkt);
    if (rc < 0) return Status::Error("cannot write: " + AvError(rc));
    return Status::Ok();
  }

  // End of everything written so far on the output time line.
  std::int64_t EndUs() const { return end_us_; }

  Status Finish() {
    int rc = av_write_trailer(ctx_);
    if (rc < 0) return Status::Error("cannot finish the output: " + AvError(rc));
    avio_flush(ctx_->pb);
    if (ctx_->pb->error < 0) return Status::Error("cannot write: " + AvError(ctx_->pb->error));
    return Status::Ok();
  }

 private:
  AVFormatContext* ctx_ = nullptr;
  std::vector<std::int64_t> last_dts_;
  std::int64_t end_us_ = 0;
};

// Copies one piece onto the output time line after what is written.
class PieceCopier {
 public:
  PieceCopier(const Piece& piece, Input& in, Output& out, bool first)
      : piece_(piece), in_(in), out_(out), first_(first), ref_(in.Reference()) {}

  Status Run(const std::atomic<bool>* stop) {
    const std::int64_t file_start = in_.StartUs();
    if (piece_.whole) {
      start_us_ = file_start;
      key_known_ = true;
    } else {
      cut_from_us_ = file_start + std::max<std::int64_t>(piece_.start_us, 0);
      end_us_ = cut_from_us_ + std::max<std::int64_t>(piece_.length_us, 0);
      if (piece_.length_us <= 0) return Status::Error("the range is empty");
      if (cut_from_us_ > file_start) {
        const AVStream* st = in_.stream(ref_);
        const std::int64_t ts = av_rescale_q(cut_from_us_, kMicroseconds, st->time_base);
        if (av_seek_frame(in_.ctx(), in_.kept()[ref_], ts, AVSEEK_FLAG_BACKWARD) < 0) {
          return Status::Error("cannot seek in " + piece_.path);
        }
      }
    }
    shift_base_us_ = out_.EndUs();

    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return Status::Error("out of memory");
    std::vector<bool> done(in_.kept().size(), false);
    for (;;) {
      if (stop != nullptr && stop->load()) return Status::Error("stopped");
      const int rc = av_read_frame(in_.ctx(), pkt.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) return Status::Error("cannot read " + piece_.path + ": " + AvError(rc));
      const int o = in_.OutputIndex(pkt->stream_index);
      if (o < 0 || !Take(pkt.get(), static_cast<size_t>(o), done)) {
        av_packet_unref(pkt.get());
        if (!piece_.whole && std::all_of(done.begin(), done.end(), [](bool d) { return d; })) {
          break;
        }
        continue;
      }
      if (release_pending_) {
        if (Status s = ReleasePending(); !s.ok()) return s;
      }
      if (!key_known_) {
        if (pending_.size() >= kMaxHeldPackets) return Status::Error("no key frame in the range");
        pending_.emplace_back(av_packet_alloc());
        av_packet_move_ref(pending_.back().get(), pkt.get());
        continue;
      }
      if (Status s = Emit(pkt.get(), static_cast<size_t>(o)); !s.ok()) return s;
    }
    if (!key_known_ || written_ == 0) return Status::Error("nothing to copy from " + piece_.path);
    if (!piece_.whole && !reached_start_) {
      return Status::Error("the range lies beyond the end of " + piece_.path);
    }
    return Status::Ok();
  }

 private:
  static std::int64_t Us(std::int64_t ts, const AVStream* st) {
    return av_rescale_q(ts, st->time_base, kMicroseconds);
  }

  // Decides whether the packet belongs to the piece; may learn the key frame
  // the range starts at and release the packets held until then.
  bool Take(AVPacket* pkt, size_t o, std::vector<bool>& done) {
    if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
    if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
    if (pkt->pts == AV_NOPTS_VALUE) return false;
    // Decoder priming of a later piece would overlap what is written.
    if ((pkt->flags & AV_PKT_FLAG_DISCARD) && !first_) return false;
    if (piece_.whole) return true;

    const AVStream* st = in_.stream(o);
    const std::int64_t pts = Us(pkt->pts, st);
    if (Us(pkt->dts, st) >= end_us_) done[o] = true;
    if (pts >= end_us_) return false;
    if (o == ref_) {
      if (!key_known_) {
        if (!(pkt->flags & AV_PKT_FLAG_KEY)) return false;
        key_known_ = true;
        start_us_ = pts;
        release_pending_ = true;
      }
      if (pts < start_us_) return false;
      if (pts >= cut_from_us_) reached_start_ = true;
      return true;
    }
    if (!key_known_) return true;  // held until the key frame is known
    return KeepBeside(pkt, st);
  }

  // A packet of another stream than the reference, once the start is known.
  bool KeepBeside(const AVPacket* pkt, const AVStream* st) const {
    const std::int64_t pts = Us(pkt->pts, st);
    if (pts >= start_us_) return true;
    // The first piece keeps the priming right before its start.
    return first_ && (pkt->flags & AV_PKT_FLAG_DISCARD) &&
           Us(pkt->pts + pkt->duration, st) >= start_us_;
  }

  Status ReleasePending() {
    release_pending_ = false;
    std::vector<PacketPtr> held;
    held.swap(pending_);
    for (PacketPtr& p : held) {
      const int o = in_.OutputIndex(p->stream_index);
      if (!KeepBeside(p.get(), in_.stream(static_cast<size_t>(o)))) continue;
      if (Status s = Emit(p.get(), static_cast<size_t>(o)); !s.ok()) return s;
    }
    return Status::Ok();
  }

  Status Emit(AVPacket* pkt, size_t o) {
    const AVRational in_tb = in_.stream(o)->time_base;
    const AVRational out_tb = out_.ctx()->streams[o]->time_base;
    const std::int64_t shift = av_rescale_q(shift_base_us_ - start_us_, kMicroseconds, out_tb);
    av_packet_rescale_ts(pkt, in_tb, out_tb);
    pkt->pts += shift;
    pkt->dts += shift;
    ++written_;
    return out_.Write(pkt, o);
  }

  const Piece& piece_;
  Input& in_;
  Output& out_;
  const bool first_;
  const size_t ref_;
  bool key_known_ = false;
  bool reached_start_ = false;
  std::int64_t start_us_ = 0;     // piece start on the input's time line
  std::int64_t cut_from_us_ = 0;  // asked start of a range
  std::int64_t end_us_ = 0;       // end of a range (exclusive)
  std::int64_t shift_base_us_ = 0;
  std::vector<PacketPtr> pending_;
  bool release_pending_ = false;  // the key frame was found: write what was held
  size_t written_ = 0;
};

// Opens the files in order, each checked to hold the first one's streams.
Status OpenInputs(const std::vector<std::string>& paths,
                  std::vector<std::unique_ptr<Input>>* inputs) {
  for (const std::string& path : paths) {
    inputs->push_back(std::make_unique<Input>());
    if (Status s = inputs->back()->Open(path); !s.ok()) return s;
    if (inputs->size() > 1) {
      const Status same = SameStreams(*inputs->front(), *inputs->back());
      if (!same.ok()) {
        return Status::Error(same.message() + " (" + paths.front() + ", " + path + ")");
      }
    }
  }
  return Status::Ok();
}

}  // namespace

Status WritePieces(const std::vector<Piece>& pieces, const std::string& output,
                   const std::atomic<bool>* stop) {
  if (pieces.empty() || output.empty()) return Status::Error("nothing to write");
  std::vector<std::string> paths;
  for (const Piece& piece : pieces) paths.push_back(piece.path);
  std::vector<std::unique_ptr<Input>> inputs;
  if (Status s = OpenInputs(paths, &inputs); !s.ok()) return s;
  TempBeside temp(output);
  if (!temp.ok()) return Status::Error("cannot create a file beside " + output);
  FileSink sink(temp.fd());
  {
    Output out;
    if (Status s = out.Open(*inputs.front(), &sink); !s.ok()) return s;
    for (size_t i = 0; i < pieces.size(); ++i) {
      PieceCopier copier(pieces[i], *inputs[i], out, i == 0);
      if (Status s = copier.Run(stop); !s.ok()) return s;
    }
    if (Status s = out.Finish(); !s.ok()) return s;
  }
  if (!temp.Commit()) {
    return Status::Error("cannot put " + output + " in place");
  }
  return Status::Ok();
}

StatusOr<std::string> StreamKinds(const std::vector<std::string>& paths) {
  std::vector<std::unique_ptr<Input>> inputs;
  if (Status s = OpenInputs(paths, &inputs); !s.ok()) return s;
  std::string kinds;
  if (inputs.empty()) return kinds;
  for (size_t o = 0; o < inputs.front()->kept().size(); ++o) {
    kinds += inputs.front()->stream(o)->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 'v' : 'a';
  }
  return kinds;
}

std::optional<std::int64_t> DurationUs(const std::string& path) {
  Input in;
  if (!in.Open(path).ok()) return std::nullopt;
  if (in.ctx()->duration == AV_NOPTS_VALUE || in.ctx()->duration < 0) return std::nullopt;
  return in.ctx()->duration;
}

}  // namespace platform::remux
