#pragma once
// The numbers of one record's value text in a single pass over its bytes, for
// loaders that read every field: the same numbers as ParseValue of
// StrHlp::GetField(i, text, ';'), without a string per field.

#include <string_view>

// Fields 0 to count - 1 of `text` read as decimal numbers from their start:
// 0 for an empty field or one that does not start with a number; a field past
// the last one reads as the first, as GetField gives it. Returns how many of
// the `count` fields the text really holds.
int ReadFieldValues(std::string_view text, float* values, int count);
