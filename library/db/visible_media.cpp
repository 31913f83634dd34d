// The visibility rule with the folder alias of the statement that uses it.
#include "library/db/visible_media.h"

namespace torvel::visible_media {

std::string condition(std::string_view folder) { return std::string(folder) + ".managed=1 AND " + kNotHiddenCopy; }

}  // namespace torvel::visible_media
