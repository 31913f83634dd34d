// Parsing and writing the sidecar's text. nlohmann::json keeps object members in a std::map, which
// orders keys by their bytes, so the written order is the map's order.
#include "indexer/sidecar/sidecar_format.h"

#include "library/core/json_writer.h"

namespace torvel {
namespace {

// The deepest nesting of brackets outside strings. A linear scan, so that too deep input is
// refused before any recursive code sees it.
std::size_t max_nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
      if (depth > deepest) deepest = depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

void append_number(std::string& out, const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    out.append(std::to_string(value.get<std::uint64_t>()));
  } else if (value.is_number_integer()) {
    out.append(std::to_string(value.get<std::int64_t>()));
  } else {
    // NaN and the infinities have no JSON form and come out as null.
    append_json_f64(out, value.get<double>());
  }
}

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

// `pretty` chooses the written form of a whole sidecar; otherwise the compact form.
bool write_value(std::string& out, const nlohmann::json& value, std::size_t level, bool pretty) {
  if (level > kMaxSidecarDepth) return false;
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out.append("{}");
        return true;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) {
          out.push_back('\n');
          indent(out, level + 1);
        }
        append_json_string(out, it.key());
        out.append(pretty ? ": " : ":");
        if (!write_value(out, it.value(), level + 1, pretty)) return false;
      }
      if (pretty) {
        out.push_back('\n');
        indent(out, level);
      }
      out.push_back('}');
      return true;
    }
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out.append("[]");
        return true;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) {
          out.push_back('\n');
          indent(out, level + 1);
        }
        if (!write_value(out, element, level + 1, pretty)) return false;
      }
      if (pretty) {
        out.push_back('\n');
        indent(out, level);
      }
      out.push_back(']');
      return true;
    }
    case nlohmann::json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return true;
    case nlohmann::json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return true;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: append_number(out, value); return true;
    default:  // null, and the binary and discarded kinds a parsed document never holds
      out.append("null");
      return true;
  }
}

}  // namespace

Result<nlohmann::json> parse_sidecar_text(std::string_view text) {
  // The parser would skip a byte-order mark silently; a sidecar never starts with one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return Err("the text starts with a byte-order mark");
  }
  if (max_nesting(text) > kMaxSidecarDepth) {
    return Err("the text nests deeper than " + std::to_string(kMaxSidecarDepth) + " levels");
  }
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Err(std::string(e.what()));
  }
}

Result<std::string> serialize_sidecar(const nlohmann::json& document) {
  std::string out;
  if (!write_value(out, document, 0, true)) return Err("the document nests too deep");
  return out;
}

Result<std::string> compact_sidecar_json(const nlohmann::json& value) {
  std::string out;
  if (!write_value(out, value, 0, false)) return Err("the value nests too deep");
  return out;
}

}  // namespace torvel
