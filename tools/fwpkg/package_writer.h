// The writer side of the firmware package format, for fwpkg create.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fwpkg {

struct WriteRequest {
  std::filesystem::path output;
  std::vector<std::filesystem::path> components;  // in package order
  std::vector<std::string> fields;                // extra package header fields, "KEY=VALUE"
};

// Checks the request, then writes the package next to the output under a temporary name and
// renames it into place once whole. On failure returns false with a message in `error` and
// leaves neither the temporary file nor a new output behind.
bool WritePackage(const WriteRequest& request, std::string& error);

}  // namespace fwpkg
