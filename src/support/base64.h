#pragma once
// Base64 (RFC 4648, standard alphabet, with padding): attachments travel in it in chat requests
// and in provider requests.
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

std::string base64Encode(std::string_view bytes);
// Appends the encoding to `out` (a request body holds megabytes of it: no copy in between).
void base64Append(std::string& out, std::string_view bytes);
// The bytes of a padded or unpadded encoding; none for any other character or a length no
// encoding has.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace corvane
