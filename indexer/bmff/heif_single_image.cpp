// The one-image HEIF layout: ftyp, meta (hdlr, pitm, iinf, iloc, iprp) and mdat.
#include "indexer/bmff/heif_single_image.h"

#include <algorithm>
#include <cstring>

namespace torvel {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_type(Bytes& out, const char* type) { out.insert(out.end(), type, type + 4); }

// A box of `type` around `body`; with `full`, the version and flags word (0) first.
Bytes box(const char* type, const Bytes& body, bool full = false) {
  Bytes out;
  put(out, body.size() + 8 + (full ? 4 : 0), 4);
  put_type(out, type);
  if (full) put(out, 0, 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

std::vector<std::uint8_t> write_single_image_heif(const FourCc& type,
                                                  std::span<const HeifPropertyBytes> properties,
                                                  std::span<const std::uint8_t> coded) {
  Bytes ftyp_body;
  put_type(ftyp_body, "heic");
  put(ftyp_body, 0, 4);
  put_type(ftyp_body, "mif1");
  put_type(ftyp_body, "heic");
  const Bytes ftyp = box("ftyp", ftyp_body);

  Bytes hdlr_body;
  put(hdlr_body, 0, 4);
  put_type(hdlr_body, "pict");
  put(hdlr_body, 0, 12);
  hdlr_body.push_back(0);
  Bytes pitm_body;
  put(pitm_body, 1, 2);
  Bytes infe_body = {2, 0, 0, 0};  // version 2, flags 0 (the FullBox word written by hand)
  put(infe_body, 1, 2);
  put(infe_body, 0, 2);
  infe_body.insert(infe_body.end(), type.begin(), type.end());
  infe_body.push_back(0);
  Bytes iinf_body;
  put(iinf_body, 1, 2);
  append(iinf_body, box("infe", infe_body));

  Bytes ipco_body;
  Bytes ipma_body;
  const std::size_t count = std::min<std::size_t>(properties.size(), 127);
  put(ipma_body, 1, 4);
  put(ipma_body, 1, 2);
  ipma_body.push_back(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    ipco_body.insert(ipco_body.end(), properties[i].box.begin(), properties[i].box.end());
    ipma_body.push_back(static_cast<std::uint8_t>((properties[i].essential ? 0x80 : 0) | (i + 1)));
  }
  Bytes iprp_body = box("ipco", ipco_body);
  append(iprp_body, box("ipma", ipma_body, true));

  // iloc, version 1: 4-byte offsets and lengths, no base offset; one item of one extent. Its size
  // is fixed, so the offset of the mdat's payload is known before it is written.
  const auto iloc_for = [&](std::uint64_t offset) {
    Bytes body = {1, 0, 0, 0, 0x44, 0x00};
    put(body, 1, 2);
    put(body, 1, 2);  // item id
    put(body, 0, 2);  // construction method 0
    put(body, 0, 2);  // data reference index
    put(body, 1, 2);  // extent count
    put(body, offset, 4);
    put(body, coded.size(), 4);
    return box("iloc", body);
  };
  const auto meta_for = [&](std::uint64_t offset) {
    Bytes body = box("hdlr", hdlr_body, true);
    append(body, box("pitm", pitm_body, true));
    append(body, box("iinf", iinf_body, true));
    append(body, iloc_for(offset));
    append(body, box("iprp", iprp_body));
    return box("meta", body, true);
  };
  const std::uint64_t data_at = ftyp.size() + meta_for(0).size() + 8;
  Bytes out = ftyp;
  append(out, meta_for(data_at));
  put(out, coded.size() + 8, 4);
  put_type(out, "mdat");
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

}  // namespace torvel
