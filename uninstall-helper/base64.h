// Strict base64 decoding: the standard alphabet with "=" fill, nothing skipped or guessed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// The bytes `text` stands for, followed by `padding` zero bytes (room a parser may read
// past the data), or nothing when `text` is not strict base64: the standard alphabet
// only, a length that is a multiple of 4, "=" only as the fill of the last group (one or
// two of them, never left out), and zero bits under the fill, so every byte string has
// exactly one accepted text. Blanks, line breaks and the URL-safe "-" and "_" fail.
std::optional<std::vector<char>> decodeBase64(std::string_view text, std::size_t padding = 0);
