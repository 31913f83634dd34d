// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// setjmp in compress(). Nothing between the setjmp and the jump owns C++ resources, so the jump
// skips no destructor; the output buffer is malloc'ed by libjpeg and freed here either way.
#include "indexer/export/print_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace torvel {
namespace {

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorJump*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void no_output(j_common_ptr) {}

// Returns false with the message in `err` on failure; `*out` is libjpeg's malloc'ed buffer.
bool compress(const Rgb8Image& image, unsigned char** out, unsigned long* size, ErrorJump& err) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = error_exit;
  err.mgr.output_message = no_output;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // YCbCr, standard Huffman tables, JFIF APP0, density 1:1 without unit
  jpeg_set_quality(&cinfo, kPrintJpegQuality, TRUE);
  for (int c = 0; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = 0;
  cinfo.write_Adobe_marker = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{image.width} * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_print_jpeg(const Rgb8Image& image) {
  if (image.width == 0 || image.height == 0) return Err("image has no pixels");
  if (image.pixels.size() / 3 / image.width < image.height) return Err("pixel buffer is too short");
  ErrorJump err;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = compress(image, &out, &size, err);
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(out, out + size);
  std::free(out);
  if (!ok) return Err(std::string(err.message));
  return bytes;
}

}  // namespace torvel
