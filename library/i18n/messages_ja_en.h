// The two catalogue documents carried inside the program (messages_ja_en.cpp). Each is a UTF-8
// JSON object mapping a message key to {"ja": text, "en": text}. The views stay valid for the
// life of the process.
#pragma once

#include <string_view>

namespace torvel {

// The general document: every key outside the automatic-tag family.
std::string_view general_message_document();

// The automatic-tag document: the keys of the family "autoTags.".
std::string_view auto_tag_message_document();

}  // namespace torvel
