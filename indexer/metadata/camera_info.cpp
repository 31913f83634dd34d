// The shooting-information rows: one row per wanted EXIF field of the main image, formatted with
// its unit, then the flash row.
#include "indexer/metadata/camera_info.h"

#include <charconv>

#include "indexer/io_budget/io_permit.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Turns the EXIF of one image into label and value pairs ready to show. A field descriptor is
// looked up in the EXIF, its Form picks the rendering, the prefix and suffix go around that text,
// and the whole is trimmed; a missing tag or an empty text gives no row. The descriptors and their
// forms sit in two parallel tables joined by index. Flash stands outside the tables because its
// value becomes a translated yes or no. Values that a form has no rule for fall back to
// printable_form.
enum class Form { Text, Decimal, Integer35mm, ExposureTime, Integer };

struct FieldForm {
  Form form;
  std::string_view prefix;
  std::string_view suffix;
};

// Entry i formats kCameraInfoFields[i]. Adding or moving a field means changing both tables alike,
// together with the count 9 here, in the header and in camera_info_row.
const FieldForm kForms[9] = {
    {Form::Text, "", ""},           {Form::Text, "", ""},           {Form::Text, "", ""},
    {Form::Decimal, "", " mm"},     {Form::Integer35mm, "", " mm"}, {Form::Decimal, "f/", ""},
    {Form::ExposureTime, "", " s"}, {Form::Integer, "", ""},        {Form::Decimal, "", " EV"},
};

// A value as people read it: rounded to two decimals, without trailing zeros (10.2768 gives
// 10.28, 2.80 gives 2.8, 50.00 gives 50), and no sign on a value that rounds to zero.
std::string readable(double v) {
  // The largest double has 309 digits before the point; with sign, point and two decimals that is
  // 313 characters, so 400 hold every finite value.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return std::string();
  std::string text(buf, r.ptr);
  // Infinity and NaN are written without a point and skip the stripping. The point also stops the
  // loop, so 100.00 becomes "100." and then "100", keeping its own zeros.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A value such as -0.001 arrives as "-0.00" and has been stripped to "-0" by now.
  if (text == "-0") text = "0";
  return text;
}

template <class R>
std::string decimals(const std::vector<R>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    const auto& r = list[i];
    // A zero denominator has no decimal value; it keeps its plain form.
    if (r.den == 0) out += std::to_string(r.num) + "/" + std::to_string(r.den);
    else out += readable(double(r.num) / double(r.den));
  }
  return out;
}

// Short times become a fraction over one: 10/2500 gives 2500 / 10 = 250, so "1/250". From one
// second up the quotient is shown, 5/2 as "2.5". A zero on either side keeps the raw pair, which
// also avoids dividing by zero below.
std::string exposure_time(const URational& r) {
  if (r.num == 0 || r.den == 0) return std::to_string(r.num) + "/" + std::to_string(r.den);
  if (r.num < r.den) return "1/" + readable(double(r.den) / double(r.num));
  return readable(double(r.num) / double(r.den));
}

std::string render(const ExifValue& value, Form form) {
  switch (form) {
    case Form::Decimal:
      if (auto* u = std::get_if<std::vector<URational>>(&value)) return decimals(*u);
      if (auto* s = std::get_if<std::vector<SRational>>(&value)) return decimals(*s);
      break;
    case Form::ExposureTime:
      // Only the first rational counts, and the emptiness test must come before front().
      if (auto* u = std::get_if<std::vector<URational>>(&value); u && !u->empty())
        return exposure_time(u->front());
      break;
    case Form::Integer35mm:
      if (auto v = first_unsigned(value); v && *v == 0) return "unknown";
      break;
    default: break;
  }
  return printable_form(value);
}

// Spaces and quotes inside the text stay; only the two ends are cut.
std::string trim_spaces_and_quotes(const std::string& s) {
  const auto b = s.find_first_not_of(" \"");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \"");
  return s.substr(b, e - b + 1);
}

}  // namespace

const CameraInfoField kCameraInfoFields[9] = {
    {"metadata.make", 0x010F, TagGroup::Tiff},
    {"metadata.model", 0x0110, TagGroup::Tiff},
    {"metadata.lens", 0xA434, TagGroup::Exif},
    {"metadata.focal_length", 0x920A, TagGroup::Exif},
    {"metadata.focal_length_35mm", 0xA405, TagGroup::Exif},
    {"metadata.aperture", 0x829D, TagGroup::Exif},
    {"metadata.shutter_speed", 0x829A, TagGroup::Exif},
    {"metadata.iso", 0x8827, TagGroup::Exif},
    {"metadata.exposure_bias", 0x9204, TagGroup::Exif},
};

std::optional<CameraInfoRow> camera_info_row(const ExifData& exif, std::string_view locale,
                                             const CameraInfoField& field) {
  const ExifValue* value = exif.find(field.group, field.tag, 0);
  if (!value) return std::nullopt;
  FieldForm form{Form::Text, "", ""};
  // Matching by tag and group lets a caller pass its own descriptor; one that is not in the table
  // keeps the plain Text form.
  for (std::size_t i = 0; i < 9; ++i)
    if (kCameraInfoFields[i].tag == field.tag && kCameraInfoFields[i].group == field.group) form = kForms[i];
  std::string text;
  text += form.prefix;
  text += render(*value, form.form);
  text += form.suffix;
  text = trim_spaces_and_quotes(text);
  if (text.empty()) return std::nullopt;
  return CameraInfoRow{translate_message(locale, field.label_key), std::move(text)};
}

std::vector<CameraInfoRow> camera_info_rows_from_exif(const ExifData& exif, std::string_view locale) {
  std::vector<CameraInfoRow> rows;
  for (const auto& field : kCameraInfoFields)
    if (auto row = camera_info_row(exif, locale, field)) rows.push_back(std::move(*row));
  // Bit 0 of the Flash value tells whether it fired, the higher bits hold mode and return light:
  // 0x19 is yes, 0x18 is no. A value that is not an unsigned number gives no row.
  if (const ExifValue* flash = exif.find(TagGroup::Exif, 0x9209, 0))
    if (auto v = first_unsigned(*flash))
      rows.emplace_back(translate_message(locale, "metadata.flash"),
                        translate_message(locale, (*v & 1) ? "metadata.flash_yes" : "metadata.flash_no"));
  return rows;
}

std::vector<CameraInfoRow> camera_info_rows(const std::filesystem::path& path, std::string_view locale) {
  // Declared outside the block so that the result outlives the permit; the read replaces this
  // starting error.
  Result<ExifData> exif = Err(std::string());
  {
    // Held for the read only; formatting works on the EXIF in memory.
    IoPermit permit = acquire_io_permit(path, IoClass::Interactive);
    exif = read_exif_from_file(path);
  }
  if (!exif) return {};
  return camera_info_rows_from_exif(*exif, locale);
}

}  // namespace torvel
