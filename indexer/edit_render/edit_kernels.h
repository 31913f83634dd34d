// The pixel kernels of the edit renderer: the gaussian blur of packed RGB (an exact 16.16
// fixed-point kernel below sigma 2, three running-sum box passes from 2 up, the vertical direction
// giving the bytes of rows of the transposed picture), the straighten rotation with bilinear
// sampling, the blend of a focus effect, and the byte-wise sharpen and glow.
//
// The row bodies (convolve_rows, box_blur_rows, rotate_rows, focus_blend_rows) touch only their own
// output; the whole-image operations run them over the oneTBB pool of the calling thread's arena
// and wait. Every result is the same whatever the number of threads or the split of the rows. Nothing here locks, keeps state or fails. Buffers are packed
// RGB8 (3 bytes a pixel, no gap between rows); widths and heights are at least 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "indexer/edit_render/fixed_point_convolve.h"
#include "indexer/imaging/image_types.h"

namespace torvel {

// Sigmas beyond this blur no differently on any picture the program can hold; larger ones (only
// unsanitized edits produce them) are taken as this, so that no radius or running sum overflows.
inline constexpr double kMaxBlurSigma = 100000.0;
// Below this sigma blur_rows uses the exact kernel, from it the three box passes.
inline constexpr double kBoxBlurSigma = 2.0;
// The unit of work of sharpen_rows and glow_rows.
inline constexpr std::size_t kPixelChunkBytes = 65536;

// The 2r + 1 taps of the exact kernel, r = ceil(3 sigma): weight exp(-x*x / ((2 sigma) sigma)) over
// their sum, times 65536, rounded half away from zero. Sigma 1 gives 291, 3539, 15862, 26152, 15862,
// 3539, 291. Every tap is finite for every sigma: one too small to spread (down to the denormals)
// gives the identity kernel, 0 or less and NaN give {65536}, one above kMaxBlurSigma counts as it.
std::vector<std::uint32_t> gaussian_taps(double sigma);

// The radii of the three box passes that stand for a gaussian of `sigma` (at least 2): sigma 2
// gives 1, 1, 2; 2.5 gives 2, 2, 2; 10 gives 9, 9, 10.
std::array<std::uint32_t, 3> box_radii(double sigma);

// One row through the exact kernel: every channel of every pixel is the taps' sum over the
// neighbours (edge pixels repeated beyond both ends) in 16.16 fixed point, rounded and capped at 255.
// `src` and `out` hold `width` pixels; `taps` holds 2 * radius + 1 values. `kernels` as
// convolve_bytes takes it.
void convolve_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> out, std::uint32_t width,
                   std::span<const std::uint32_t> taps, std::size_t radius,
                   BlurKernels kernels = BlurKernels::best);

// One row through the three box passes of `radii`, each an integer running mean of 2K + 1 pixels
// (edge pixels repeated). `scratch` is the pass buffer a worker keeps from row to row; it is grown
// (zero-filled) as needed.
void box_blur_rows(std::span<const std::uint8_t> src, std::span<std::uint8_t> out, std::uint32_t width,
                   const std::array<std::uint32_t, 3>& radii, std::vector<std::uint8_t>& scratch);

// Every row of `pixels` (rows of `width` pixels) blurred along the row: the exact kernel below
// kBoxBlurSigma, the box passes from it. A sigma that is NaN or not above 0 returns the rows
// unchanged; one above kMaxBlurSigma blurs as kMaxBlurSigma.
std::vector<std::uint8_t> blur_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, double sigma,
                                    BlurKernels kernels = BlurKernels::best);

// The transposition: `width` rows of `height` pixels, pixel k of row i being pixel i of source row k.
std::vector<std::uint8_t> transpose_rgb(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height);

// The picture blurred in both directions: the bytes of blur_rows, transpose_rgb, blur_rows of the
// transposed copy and the transposition back, with the vertical pass run down the columns of the
// picture itself (no copies; for the exact kernel, in the same pass as the horizontal one, band by
// band). Same width and height as `image`; sigma as blur_rows takes it, `kernels` as
// convolve_bytes does.
std::vector<std::uint8_t> gaussian_blur(const Rgb8Image& image, double sigma,
                                        BlurKernels kernels = BlurKernels::best);

// The straighten rotation of a picture about (cx, cy) by the angle of (cos, sin), scaled by zoom:
// positive angles turn the content clockwise on screen. Sample positions outside the source take
// the nearest edge pixels.
struct Rotation {
  double cx = 0;
  double cy = 0;
  double cos = 1;
  double sin = 0;
  double zoom = 1;
};

// Fills output row `y` (src.width pixels) of the rotation with bilinear samples of `src`.
void rotate_rows(std::span<std::uint8_t> out, std::uint32_t y, const Rgb8Image& src, const Rotation& rotation);

// A new picture of src's size, every row filled by rotate_rows.
Rgb8Image rotate_image(const Rgb8Image& src, const Rotation& rotation);

// How a focus effect is mixed into the picture. Graduated: the effect, times amount, is full above
// the line at height y (a fraction of the height) and fades over a band of size times the height.
// Radial: untouched within size / 2 of the longer side around (x, y), full from size outwards;
// amount plays no part.
struct FocusBlend {
  bool graduated = false;
  double x = 0.5;
  double y = 0.5;
  double size = 0.5;
  double amount = 0.5;
};

// Mixes row `y` of the effect into row `y` of a picture of `width` x `height` in place.
void focus_blend_rows(std::span<std::uint8_t> row, std::span<const std::uint8_t> effect_row, std::uint32_t y,
                      std::uint32_t width, std::uint32_t height, const FocusBlend& blend);

// focus_blend_rows over every row of `picture`; `effect` has the picture's size.
void blend_focus(Rgb8Image& picture, std::span<const std::uint8_t> effect, const FocusBlend& blend);

// p + (p - b) * k per byte in single precision, rounded and clamped; the bytes and the blurred
// bytes go in matching chunks of kPixelChunkBytes over the pool, as many as the shorter of the two.
void sharpen_rows(std::span<std::uint8_t> image, std::span<const std::uint8_t> blurred, float k);

// (255 - p) * (b * k) + p per byte in single precision, rounded and clamped: bright parts of the
// blur pull the picture towards white. Never lowers a byte for k >= 0. Chunks as sharpen_rows.
void glow_rows(std::span<std::uint8_t> image, std::span<const std::uint8_t> blurred, float k);

// The conversions of doubles that edits can make arbitrary: NaN gives 0, values beyond the range
// give its nearest end (no undefined conversion, whatever a stored edit holds).
// round(v) clamped to 0..255: the one conversion of every kernel's result to a byte.
std::uint8_t round_to_byte(double v);
// v (already integral or to be truncated toward zero) saturated to the signed 64-bit range.
std::int64_t saturate_i64(double v);
// v truncated toward zero and saturated to 0..4294967295.
std::uint32_t saturate_u32(double v);

}  // namespace torvel
