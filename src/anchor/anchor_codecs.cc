// The codecs that go through their own libraries, built into the anchor
// module (anchor_module.h) so that only a run that codes with them loads them.
#include <avif/avif.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode_cxx.h>
#include <jxl/thread_parallel_runner_cxx.h>
#include <openjpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "anchor/anchor_module.h"
#include "picture/colour.h"

namespace {

std::string Size(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// ---- JPEG 2000 (OpenJPEG): a J2K codestream in memory.

// The bytes a stream writes or reads, and where it is.
struct Memory {
  std::vector<std::uint8_t> bytes;
  // May lie past the end of `bytes` after a skip or a seek: a write there fills the gap with
  // zeros, a read reports the end.
  std::size_t at = 0;
};

OPJ_SIZE_T MemoryWrite(void* buffer, OPJ_SIZE_T size, void* data) {
  auto* m = static_cast<Memory*>(data);
  // Grows only when the write runs past the end, so that a write after a seek back changes bytes
  // in place and keeps those behind them: with 10 bytes held, 2 written at 4 leave 10.
  if (m->bytes.size() < m->at + size) m->bytes.resize(m->at + size);
  std::memcpy(m->bytes.data() + m->at, buffer, size);
  m->at += size;
  return size;
}

OPJ_SIZE_T MemoryRead(void* buffer, OPJ_SIZE_T size, void* data) {
  auto* m = static_cast<Memory*>(data);
  // OpenJPEG takes -1, not 0, as the end of the data. Before the end a short read is given: 10
  // bytes asked for with 3 left gives 3.
  if (m->at >= m->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);  // the end
  const std::size_t n = std::min<std::size_t>(size, m->bytes.size() - m->at);
  std::memcpy(buffer, m->bytes.data() + m->at, n);
  m->at += n;
  return n;
}

OPJ_OFF_T MemorySkip(OPJ_OFF_T by, void* data) {
  auto* m = static_cast<Memory*>(data);
  // Summed as a signed number, so that a skip back past the start shows as negative and is refused
  // before the position changes.
  const OPJ_OFF_T to = static_cast<OPJ_OFF_T>(m->at) + by;
  if (to < 0) return -1;
  m->at = static_cast<std::size_t>(to);
  return by;
}

OPJ_BOOL MemorySeek(OPJ_OFF_T to, void* data) {
  if (to < 0) return OPJ_FALSE;
  static_cast<Memory*>(data)->at = static_cast<std::size_t>(to);
  return OPJ_TRUE;
}

void KeepMessage(const char* message, void* data) {
  auto* kept = static_cast<std::string*>(data);
  // The first message stays and later ones are dropped. The line end is cut because the text goes
  // inside the brackets of a status message.
  if (kept->empty()) {
    *kept = message;
    while (!kept->empty() && (kept->back() == '\n' || kept->back() == ' ')) kept->pop_back();
  }
}

// This and the two structs below free their handle when the scope ends, so the early returns in
// Jpeg2000 need no clean-up of their own.
struct OpjCodec {
  opj_codec_t* codec;
  ~OpjCodec() { opj_destroy_codec(codec); }
};
struct OpjStream {
  opj_stream_t* stream;
  ~OpjStream() { opj_stream_destroy(stream); }
};
struct OpjImage {
  // Null until opj_read_header sets it on the decoding side; opj_image_destroy accepts null, so a
  // header that cannot be read leaves nothing to free.
  opj_image_t* image = nullptr;
  ~OpjImage() { opj_image_destroy(image); }
};

OpjStream MemoryStream(Memory* m, bool input) {
  OpjStream s{opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE)};
  // No free function is passed: the Memory stays the caller's and must outlive the stream.
  opj_stream_set_user_data(s.stream, m, nullptr);
  // OpenJPEG checks lengths in the codestream against this, so for reading `bytes` must be filled
  // before the stream is made. For writing it is 0 at this point.
  opj_stream_set_user_data_length(s.stream, m->bytes.size());
  opj_stream_set_read_function(s.stream, MemoryRead);
  opj_stream_set_write_function(s.stream, MemoryWrite);
  opj_stream_set_skip_function(s.stream, MemorySkip);
  opj_stream_set_seek_function(s.stream, MemorySeek);
  return s;
}

// Codes into a Memory, rewinds it and decodes the same bytes with a second codec. `out` is written
// only after the decoded picture has proved to be of the right size.
Status Jpeg2000(std::span<const std::uint8_t> grey, int width, int height, int quality,
                AnchorCoded* out) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  // Q is hundredths of a bit a pixel, so the ratio is 8 / (Q / 100): Q = 100 gives 8, Q = 800
  // gives 1. Q must not be 0, which the table's lowest quality of 1 ensures.
  p.tcp_rates[0] = 800.0f / static_cast<float>(quality);  // the ratio to 8 bits a pixel
  // Allocation by rate, the mode in which tcp_rates counts.
  p.cp_disto_alloc = 1;
  // The lossy 9-7 wavelet in place of the default reversible 5-3.
  p.irreversible = 1;
  // As many of the default 6 resolutions as the shorter side has room for
  // (each halves it; the lowest must keep a pixel).
  const int side = std::min(width, height);
  // A side of 5 stops at 3, since 5 >> 3 is 0; a side of 1 stays at 1, and from 32 up all 6 are
  // used.
  p.numresolution = 1;
  while (p.numresolution < 6 && (side >> p.numresolution) > 0) ++p.numresolution;

  opj_image_cmptparm_t component{};
  component.dx = component.dy = 1;
  component.w = static_cast<OPJ_UINT32>(width);
  component.h = static_cast<OPJ_UINT32>(height);
  component.prec = 8;
  component.sgnd = 0;
  OpjImage image{opj_image_create(1, &component, OPJ_CLRSPC_GRAY)};
  if (image.image == nullptr) {
    return Status::NoMemory("JPEG 2000 coding failed (no memory for the picture)");
  }
  // opj_image_create sizes the components but not the image's own area; with these corners left at
  // 0 that area would be empty.
  image.image->x1 = static_cast<OPJ_UINT32>(width);
  image.image->y1 = static_cast<OPJ_UINT32>(height);
  // OpenJPEG's samples are 32-bit integers, so each byte is widened; a memcpy would pack four
  // pixels into one sample.
  std::copy(grey.begin(), grey.end(), image.image->comps[0].data);

  std::string message;
  Memory coded;
  {
    OpjCodec codec{opj_create_compress(OPJ_CODEC_J2K)};
    opj_set_error_handler(codec.codec, KeepMessage, &message);
    OpjStream stream = MemoryStream(&coded, false);
    // The calls must run in this order, and the first to fail stops the rest. opj_end_compress
    // writes out what is still buffered, so the codestream is whole only after it.
    if (!opj_setup_encoder(codec.codec, &p, image.image) ||
        !opj_start_compress(codec.codec, image.image, stream.stream) ||
        !opj_encode(codec.codec, stream.stream) || !opj_end_compress(codec.codec, stream.stream)) {
      return Status::BadArgument("JPEG 2000 coding failed (" + message + ")");
    }
  }
  // Writing left the position where it last stopped; the decoder must start at byte 0.
  coded.at = 0;
  OpjImage decoded;
  {
    OpjCodec codec{opj_create_decompress(OPJ_CODEC_J2K)};
    opj_set_error_handler(codec.codec, KeepMessage, &message);
    opj_dparameters_t d;
    opj_set_default_decoder_parameters(&d);
    OpjStream stream = MemoryStream(&coded, true);
    if (!opj_setup_decoder(codec.codec, &d) ||
        !opj_read_header(stream.stream, codec.codec, &decoded.image) ||
        !opj_decode(codec.codec, stream.stream, decoded.image) ||
        !opj_end_decompress(codec.codec, stream.stream)) {
      return Status::Damaged("JPEG 2000 decoding failed (" + message + ")");
    }
  }
  const opj_image_comp_t& c = decoded.image->comps[0];
  if (decoded.image->numcomps != 1 || c.w != static_cast<OPJ_UINT32>(width) ||
      c.h != static_cast<OPJ_UINT32>(height)) {
    return Status::Damaged("OpenJPEG gave back another picture");
  }
  out->decoded.resize(grey.size());
  // The clamp keeps a sample outside 8 bits from wrapping: 258 becomes 255, not 2.
  for (std::size_t i = 0; i < grey.size(); ++i)
    out->decoded[i] = static_cast<std::uint8_t>(std::clamp(c.data[i], 0, 255));
  out->bytes = std::move(coded.bytes);
  return {};
}

// ---- WebP (libwebp): the grey as RGB, as cwebp takes a grey PNG.

Status Webp(std::span<const std::uint8_t> grey, int width, int height, int quality,
            AnchorCoded* out) {
  // Refused before libwebp sees it so that the message can name the limit; this also keeps the row
  // stride 3 * width well inside an int.
  if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
    return Status::BadArgument("a picture of " + Size(width, height) +
                               " pixels, past what a WebP holds (" +
                               std::to_string(WEBP_MAX_DIMENSION) + " on a side)");
  }
  WebPConfig config;
  WebPPicture picture;
  // Both calls fill in defaults, so they come before any field is set. They return 0 when the
  // library's ABI does not match the headers.
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    return Status::Io("libwebp is not the version it was built with");
  }
  config.quality = static_cast<float>(quality);
  std::vector<std::uint8_t> rgb(3 * grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i)
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
  picture.width = width;
  picture.height = height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  // WebPEncode passes its output to this function piece by piece, and the function finds `writer`
  // through custom_ptr.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // The import comes first because it allocates the picture's planes and converts the pixels into
  // them; WebPEncode is skipped when it fails.
  const bool coded =
      WebPPictureImportRGB(&picture, rgb.data(), 3 * width) && WebPEncode(&config, &picture);
  const int why = picture.error_code;
  WebPPictureFree(&picture);
  // The bytes are copied out and libwebp's memory is freed before the result is looked at, so both
  // outcomes leave nothing behind. If nothing was written, mem is null and size 0, which gives an
  // empty vector.
  std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!coded) {
    std::string text = "WebP coding failed (libwebp's error " + std::to_string(why) + ")";
    return why == VP8_ENC_ERROR_OUT_OF_MEMORY || why == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
               ? Status::NoMemory(std::move(text))
               : Status::BadArgument(std::move(text));
  }
  int w = 0, h = 0;
  // libwebp allocates this buffer, so it has to go back through WebPFree. A null result means the
  // decoding failed.
  std::unique_ptr<std::uint8_t, void (*)(void*)> back(
      WebPDecodeRGB(bytes.data(), bytes.size(), &w, &h), WebPFree);
  if (back == nullptr || w != width || h != height) {
    return Status::Damaged("WebP decoding failed");
  }
  out->decoded.resize(grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* px = back.get() + 3 * i;
    // Lossy coding can leave the three channels slightly apart, so the grey is worked out from all
    // of them again.
    out->decoded[i] = Grey8(px[0], px[1], px[2]);
  }
  out->bytes = std::move(bytes);
  return {};
}

// ---- AVIF (libavif): one 8-bit luma plane, 4:0:0, full range.

struct AvifImage {
  avifImage* image;
  ~AvifImage() { avifImageDestroy(image); }
};

// libavif's failure `r` as `what` says it: no memory, or a picture it
// cannot code.
Status AvifFailed(const char* what, avifResult r) {
  std::string text = std::string(what) + " (" + avifResultToString(r) + ")";
  return r == AVIF_RESULT_OUT_OF_MEMORY ? Status::NoMemory(std::move(text))
                                        : Status::BadArgument(std::move(text));
}

Status Avif(std::span<const std::uint8_t> grey, int width, int height, int quality,
            AnchorCoded* out) {
  AvifImage image{avifImageCreate(static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height), 8, AVIF_PIXEL_FORMAT_YUV400)};
  // What avifenc says of a grey PNG: sRGB (BT.709 primaries, sRGB's
  // transfer, BT.601's matrix), full range.
  image.image->yuvRange = AVIF_RANGE_FULL;
  image.image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  image.image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  image.image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  // The planes and their row lengths exist only after this call; with YUV400 that is the luma
  // plane alone.
  avifResult r = avifImageAllocatePlanes(image.image, AVIF_PLANES_YUV);
  if (r != AVIF_RESULT_OK) return AvifFailed("AVIF coding failed", r);
  // Copied row by row because libavif's rows may be longer than the picture is wide, while those
  // of `grey` are packed.
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.image->yuvPlanes[AVIF_CHAN_Y] +
                    static_cast<std::size_t>(y) * image.image->yuvRowBytes[AVIF_CHAN_Y],
                grey.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                static_cast<std::size_t>(width));
  }
  std::unique_ptr<avifEncoder, void (*)(avifEncoder*)> encoder(avifEncoderCreate(),
                                                               avifEncoderDestroy);
  // libavif's later quality scale: 100 is quantizer 0, 0 is 63.
  const int quantizer = ((100 - quality) * 63 + 50) / 100;
  // Equal bounds hold the quantizer fixed. The 50 above rounds to the nearest: quality 50 gives
  // (3150 + 50) / 100 = 32, and quality 0 gives 6350 / 100 = 63.
  encoder->minQuantizer = encoder->maxQuantizer = quantizer;
  encoder->speed = 6;  // avifenc's
  encoder->maxThreads = 1;
  avifRWData coded = AVIF_DATA_EMPTY;
  r = avifEncoderWrite(encoder.get(), image.image, &coded);
  // Copied and freed before `r` is tested, so that the failure return below does not leak the
  // encoder's buffer.
  std::vector<std::uint8_t> bytes(coded.data, coded.data + coded.size);
  avifRWDataFree(&coded);
  if (r != AVIF_RESULT_OK) return AvifFailed("AVIF coding failed", r);
  std::unique_ptr<avifDecoder, void (*)(avifDecoder*)> decoder(avifDecoderCreate(),
                                                               avifDecoderDestroy);
  AvifImage back{avifImageCreateEmpty()};
  r = avifDecoderReadMemory(decoder.get(), back.image, bytes.data(), bytes.size());
  // Depth and range are checked as well as size because the luma bytes are copied out below
  // without conversion: deeper samples take two bytes each, and limited range would shift the
  // levels.
  if (r != AVIF_RESULT_OK || back.image->width != static_cast<std::uint32_t>(width) ||
      back.image->height != static_cast<std::uint32_t>(height) || back.image->depth != 8 ||
      back.image->yuvRange != AVIF_RANGE_FULL) {
    // A picture that decodes but has another shape also comes here, with `r` still OK, and counts
    // as damaged.
    return r == AVIF_RESULT_OUT_OF_MEMORY ? AvifFailed("AVIF decoding failed", r)
                                          : Status::Damaged(std::string("AVIF decoding failed (") +
                                                            avifResultToString(r) + ")");
  }
  out->decoded.resize(grey.size());
  for (int y = 0; y < height; ++y) {
    std::memcpy(out->decoded.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                back.image->yuvPlanes[AVIF_CHAN_Y] +
                    static_cast<std::size_t>(y) * back.image->yuvRowBytes[AVIF_CHAN_Y],
                static_cast<std::size_t>(width));
  }
  out->bytes = std::move(bytes);
  return {};
}

// ---- JPEG XL (libjxl): one grey channel, sRGB's transfer.

// cjxl's quality: its Butteraugli distance (0 is lossless).
float JxlDistance(int quality) {
  if (quality >= 100) return 0.0f;
  // Quality 90 gives 0.1 + 10 x 0.09 = 1.0, and quality 30 gives 6.4.
  if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
  // Below 30 the distance climbs ever faster: 29 gives about 6.6, and 5 gives 6.4 + 97.66 / 6.25,
  // about 22.
  return 6.4f + std::pow(2.5f, static_cast<float>(30 - quality) / 5.0f) / 6.25f;
}

Status Jxl(std::span<const std::uint8_t> grey, int width, int height, int quality,
           AnchorCoded* out) {
  // One byte a pixel and an alignment of 0, so rows are packed just as in `grey`. The decoder is
  // given the same format, so its output needs no conversion.
  const JxlPixelFormat format{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  // Shared by the encoder and the decoder, and declared before both so that it is destroyed after
  // them.
  JxlThreadParallelRunnerPtr runner =
      JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
  JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  const float distance = JxlDistance(quality);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(width);
  info.ysize = static_cast<std::uint32_t>(height);
  info.bits_per_sample = 8;
  info.num_color_channels = 1;
  // Lossless coding needs the original profile kept; otherwise libjxl goes through its XYB colour
  // space, which loses precision. The test for equality is exact because JxlDistance returns a
  // literal 0 at quality 100.
  info.uses_original_profile = distance == 0 ? JXL_TRUE : JXL_FALSE;
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, /*is_gray=*/JXL_TRUE);
  colour.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;  // as cjxl takes a PGM
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  // The order matters: the runner before any coding, the basic info before the colour encoding,
  // and both before the frame. The first failure stops the chain and leads to the error return
  // below.
  bool ok = runner != nullptr &&
            JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get()) ==
                JXL_ENC_SUCCESS &&
            JxlEncoderSetBasicInfo(encoder.get(), &info) == JXL_ENC_SUCCESS &&
            JxlEncoderSetColorEncoding(encoder.get(), &colour) == JXL_ENC_SUCCESS &&
            JxlEncoderSetFrameDistance(settings, distance) == JXL_ENC_SUCCESS &&
            (distance > 0 || JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS) &&
            JxlEncoderAddImageFrame(settings, &format, grey.data(), grey.size()) == JXL_ENC_SUCCESS;
  std::vector<std::uint8_t> bytes(4096);
  if (ok) {
    // Tells the encoder that no frame follows; without it the output could not be finished.
    JxlEncoderCloseInput(encoder.get());
    std::uint8_t* next = bytes.data();
    std::size_t left = bytes.size();
    JxlEncoderStatus s;
    while ((s = JxlEncoderProcessOutput(encoder.get(), &next, &left)) == JXL_ENC_NEED_MORE_OUTPUT) {
      // The resize may move the buffer, so the count of bytes used is taken first and both `next`
      // and `left` are rebuilt from it: 4090 used of 4096 becomes 4102 left of 8192.
      const std::size_t used = static_cast<std::size_t>(next - bytes.data());
      bytes.resize(2 * bytes.size());
      next = bytes.data() + used;
      left = bytes.size() - used;
    }
    bytes.resize(static_cast<std::size_t>(next - bytes.data()));
    ok = s == JXL_ENC_SUCCESS;
  }
  if (!ok) {
    const JxlEncoderError why = JxlEncoderGetError(encoder.get());
    std::string text =
        "JPEG XL coding failed (libjxl's error " + std::to_string(static_cast<int>(why)) + ")";
    return why == JXL_ENC_ERR_OOM ? Status::NoMemory(std::move(text))
                                  : Status::BadArgument(std::move(text));
  }

  JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  std::vector<std::uint8_t> back;
  bool done = false;
  ok = JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
       JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) ==
           JXL_DEC_SUCCESS &&
       JxlDecoderSetInput(decoder.get(), bytes.data(), bytes.size()) == JXL_DEC_SUCCESS;
  // The whole file has been handed over, so a codestream that is cut short cannot wait for more
  // input.
  JxlDecoderCloseInput(decoder.get());
  // The decoder asks for the output buffer, reports the full image, then reports success. Any
  // other status, a request for more input included, falls to the default case and ends the loop
  // as a failure.
  while (ok && !done) {
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        ok = JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) == JXL_DEC_SUCCESS &&
             size == grey.size();
        if (ok) {
          // Sized before its pointer is handed over and not resized afterwards, since the decoder
          // writes into it during later calls.
          back.resize(size);
          ok = JxlDecoderSetImageOutBuffer(decoder.get(), &format, back.data(), size) ==
               JXL_DEC_SUCCESS;
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        break;
      case JXL_DEC_SUCCESS:
        done = true;
        break;
      default:
        ok = false;
    }
  }
  // The size test also catches a decoder that succeeds without ever asking for a buffer, which
  // leaves `back` empty.
  if (!ok || back.size() != grey.size()) {
    return Status::Damaged("JPEG XL decoding failed");
  }
  out->bytes = std::move(bytes);
  out->decoded = std::move(back);
  return {};
}

}  // namespace

// Relies on AnchorCode's checks: a quality in the codec's range, both sides at least 1, and
// exactly width x height bytes of grey. The coders index and divide on that basis without testing
// it again.
Status AnchorLibraryCode(std::span<const std::uint8_t> grey, int width, int height,
                         AnchorCodec codec, int quality, AnchorCoded* out) {
  switch (codec) {
    case AnchorCodec::kJpeg2000:
      return Jpeg2000(grey, width, height, quality, out);
    case AnchorCodec::kWebp:
      return Webp(grey, width, height, quality, out);
    case AnchorCodec::kAvif:
      return Avif(grey, width, height, quality, out);
    case AnchorCodec::kJxl:
      return Jxl(grey, width, height, quality, out);
    case AnchorCodec::kJpeg:
    case AnchorCodec::kJpegOpt:
      break;
  }
  return Status::BadArgument("JPEG is not coded by the anchor module");
}
