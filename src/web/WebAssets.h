#pragma once
// The pages, their scripts and their style, built into the program.

#include <cstddef>
#include <cstdint>
#include <string>

struct WebAsset
{
    const char* path;
    const std::uint8_t* data;
    const std::size_t* size;
    const char* type;
};

// The asset served at `path`; null for none.
const WebAsset* FindWebAsset(const std::string& path);
