// fwpkg: creates, lists, verifies and extracts firmware package files.
//
// Packages are read only through libbrevant.so's package exports (IPU1_OpenPackage and the
// rest), so this tool sees a package exactly as a host of the library does.
//
// Exit codes: 0 success; 1 the package is not whole or an operation failed; 2 wrong usage.
#include <brevant.h>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fwpkg/package_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Hands back the failure exit code, so a command can report and leave in one statement: return
// Fail(...).
int Fail(const std::string& message) {
  std::cerr << "fwpkg: " << message << "\n";
  return kExitFailed;
}

// Header texts come from the file: show control characters as '?' so they cannot play with
// the terminal.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and turn into
    // '?', which would garble UTF-8 names.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// Splits a header at '|' the way the library reads it: empty fields are skipped.
std::vector<std::string_view> Fields(std::string_view header) {
  // The fields are views into `header`, so they last no longer than its text. For "a=1||b=2" the
  // bars are at 3 and 4: the first field is 0 to 2, the empty one at 4 is dropped, and the last
  // runs from 5 to the end.
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t bar = header.find('|', pos);
    // The last field has no bar after it; taking the end as its bar puts `pos` past the size,
    // which ends the loop.
    if (bar == std::string_view::npos) bar = header.size();
    if (bar > pos) fields.push_back(header.substr(pos, bar - pos));
    pos = bar + 1;
  }
  return fields;
}

std::string JoinFields(std::string_view header) {
  std::string out;
  for (std::string_view field : Fields(header)) {
    if (!out.empty()) out += ' ';
    out += Printable(field);
  }
  return out.empty() ? "(none)" : out;
}

// Puts a negative library result into words; `index` is the component the caller asked for,
// counted from 0.
std::string DescribeRecordError(std::int32_t result, std::int32_t index) {
  const std::string which = "component " + std::to_string(index);
  switch (result) {
    case IPU1_PKG_BAD_RECORD: return which + " runs past the end of the package (or its size is negative)";
    case IPU1_PKG_NO_SUCH_INDEX: return "there is no " + which;
    case IPU1_PKG_WRITE_FAILED: return "cannot write " + which + " to its output file";
    default: return which + " cannot be read (result " + std::to_string(result) + ")";
  }
}

// An opened package, closed when it goes out of scope.
class OpenedPackage {
 public:
  OpenedPackage() = default;
  // Copying is ruled out because two objects holding the same pointer would both close it.
  OpenedPackage(const OpenedPackage&) = delete;
  OpenedPackage& operator=(const OpenedPackage&) = delete;
  ~OpenedPackage() {
    if (package_ != nullptr) IPU1_ClosePackage(package_);
  }

  // Opens `path`; on failure returns false with the reason in `error`.
  bool open(const std::string& path, std::string& error) {
    const std::int32_t result = IPU1_OpenPackage(path.c_str(), &package_);
    // The pointer decides whether opening worked; the result only helps to pick the message.
    // Unless the library reports damage, the file is opened once more here, to tell one that
    // cannot be read from one that is not a package.
    if (package_ == nullptr) {
      if (result == IPU1_PKG_DAMAGED) {
        error = path + ": damaged: the tag does not match the contents, or the header gives a negative component count";
      } else if (!std::ifstream(path, std::ios::binary)) {
        error = path + ": cannot read the file";
      } else {
        error = path + ": not a package (no package signature, or shorter than 30 bytes)";
      }
      return false;
    }
    return true;
  }

  // The pointer stays owned by this object and must not be used after it is gone. Both this and
  // count() need a successful open() first.
  Package* get() const { return package_; }
  std::int32_t count() const { return package_->component_count; }

  // Sizes and header texts of all components, checking every record. Only records that the
  // library has accepted are walked here, so each header ends with a NUL before the tag.
  bool components(std::vector<std::pair<std::int32_t, std::string_view>>& out, std::string& error) const {
    // A record is a header, its NUL and then the data, with no padding. A header
    // "component_size=5" has 16 characters, so with 5 bytes of data the next record starts 16 + 1
    // + 5 = 22 bytes further on. The header views point into the package's memory and must not
    // outlive it.
    const unsigned char* record = package_->first_component;
    for (std::int32_t i = 0; i < count(); ++i) {
      // With no buffer to fill, the call serves only for its result: the size of the data, or a
      // negative error code. It has to come before the header is read, since it is what vouches
      // for this record.
      const std::int32_t size = IPU1_GetComponentData(package_, i, nullptr, 0);
      if (size < 0) {
        // `out` keeps the records before the bad one, which List still shows.
        error = DescribeRecordError(size, i);
        return false;
      }
      const std::string_view header(reinterpret_cast<const char*>(record));
      out.emplace_back(size, header);
      record += header.size() + 1 + static_cast<std::size_t>(size);
    }
    return true;
  }

 private:
  Package* package_ = nullptr;
};

// The key is compared as a plain prefix, so callers include the '=': "component_name=" finds
// "a.bin" in "component_name=a.bin". The first match wins, and a field with nothing after the '='
// gives an empty value, not nullopt.
std::optional<std::string_view> FieldValue(std::string_view header, std::string_view key) {
  for (std::string_view field : Fields(header)) {
    if (field.starts_with(key)) return field.substr(key.size());
  }
  return std::nullopt;
}

// The file name for a component extracted into a folder: its recorded name when that is a
// plain file name (never a path, never "." or ".."), else component-<index>.bin.
std::string OutputName(std::string_view header, std::int32_t index, const std::set<std::string>& taken) {
  const std::string fallback = "component-" + std::to_string(index) + ".bin";
  const std::optional<std::string_view> name = FieldValue(header, "component_name=");
  // The name comes from the package and is joined to the output folder, so one with a separator or
  // a dot name could land outside that folder. Both slashes are refused on every platform.
  if (!name || name->empty() || *name == "." || *name == ".." || name->size() > 255 ||
      name->find_first_of("/\\") != std::string_view::npos) {
    return fallback;
  }
  for (char c : *name) {
    if (static_cast<unsigned char>(c) < 0x20) return fallback;
  }
  std::string chosen(*name);
  // If components 0 and 2 are both named "a.bin", the first keeps the name and the second becomes
  // component-2.bin instead of overwriting it.
  return taken.count(chosen) != 0 ? fallback : chosen;
}

int Create(const std::string& output, const std::vector<std::string>& components,
           const std::vector<std::string>& fields) {
  fwpkg::WriteRequest request;
  request.output = output;
  for (const std::string& component : components) request.components.emplace_back(component);
  request.fields = fields;
  std::string error;
  if (!fwpkg::WritePackage(request, error)) return Fail(error);
  std::cout << output << ": written with " << components.size() << " component" << (components.size() == 1 ? "" : "s")
            << "\n";
  return kExitOk;
}

int List(const std::string& path) {
  OpenedPackage package;
  std::string error;
  if (!package.open(path, error)) return Fail(error);
  std::vector<std::pair<std::int32_t, std::string_view>> components;
  // A bad record does not end the listing at once: the rows before it are printed first, and the
  // failure is reported at the end through `whole`.
  const bool whole = package.components(components, error);
  std::cout << path << ": " << package.count() << " component" << (package.count() == 1 ? "" : "s") << ", "
            << package.get()->size << " bytes\n";
  std::cout << "package fields: " << JoinFields(package.get()->header) << "\n";
  std::printf("%5s %10s  %s\n", "index", "size", "fields");
  std::fflush(stdout);
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::printf("%5zu %10d  %s\n", i, components[i].first, JoinFields(components[i].second).c_str());
  }
  // Pushes the table out before Fail writes to stderr, so the error follows the rows when both
  // streams go to the same place.
  std::fflush(stdout);
  return whole ? kExitOk : Fail(path + ": " + error);
}

int Verify(const std::string& path) {
  OpenedPackage package;
  std::string error;
  if (!package.open(path, error)) return Fail(error);
  std::vector<std::pair<std::int32_t, std::string_view>> components;
  // Two checks make up the verdict: opening covers the signature, the tag and the component count,
  // and this walk covers the bounds of each record.
  if (!package.components(components, error)) return Fail(path + ": " + error);
  std::cout << path << ": ok, " << package.count() << " component" << (package.count() == 1 ? "" : "s") << "\n";
  return kExitOk;
}

// Writes one component; a component of 0 bytes, for which the library writes no file, is
// written here as an empty file.
bool SaveOne(Package* package, std::int32_t index, const fs::path& out, std::string& error) {
  // A positive result means the library wrote the file, a negative one is an error code, and 0
  // falls through to the empty file below.
  const std::int32_t result = IPU1_SaveComponentToFile(package, index, out.string().c_str());
  if (result > 0) return true;
  if (result < 0) {
    // The output path is named only for a failed write; the other errors concern the package, not
    // the file being written.
    error = DescribeRecordError(result, index) + (result == IPU1_PKG_WRITE_FAILED ? " '" + out.string() + "'" : "");
    return false;
  }
  // Opening is enough to create the file, and trunc empties one that was already there.
  std::ofstream empty(out, std::ios::binary | std::ios::trunc);
  if (!empty) {
    error = "cannot write " + std::string("component ") + std::to_string(index) + " to '" + out.string() + "'";
    return false;
  }
  return true;
}

// Needs `index` unless `all` is set, and always with `output_file`, because it is dereferenced
// without a further check; main enforces this while parsing.
int Extract(const std::string& path, std::optional<std::int32_t> index, bool all, const std::string& output_file,
            const std::string& output_dir) {
  OpenedPackage package;
  std::string error;
  if (!package.open(path, error)) return Fail(error);
  // Check every record before writing anything, so a bad package writes no file.
  std::vector<std::pair<std::int32_t, std::string_view>> components;
  if (!package.components(components, error)) return Fail(path + ": " + error);
  // Only the upper end is tested, since the command line already refuses negative numbers. A
  // package of 3 components accepts 0 to 2.
  if (index && *index >= package.count()) {
    return Fail(path + ": there is no component " + std::to_string(*index) + " (the package has " +
                std::to_string(package.count()) + ")");
  }

  if (!output_file.empty()) {
    if (!SaveOne(package.get(), *index, output_file, error)) return Fail(error);
    std::cout << output_file << ": component " << *index << ", " << components[*index].first << " bytes\n";
    return kExitOk;
  }

  std::error_code code;
  // Remembered so that undoing a failed run removes only a folder that this run created.
  const bool dir_existed = fs::is_directory(output_dir, code);
  if (!dir_existed && !fs::create_directories(output_dir, code)) {
    return Fail("cannot create the folder '" + output_dir + "'" + (code ? ": " + code.message() : ""));
  }
  std::vector<std::int32_t> wanted;
  if (all) {
    for (std::int32_t i = 0; i < package.count(); ++i) wanted.push_back(i);
  } else {
    wanted.push_back(*index);
  }
  std::set<std::string> taken;
  std::vector<fs::path> written;
  for (std::int32_t i : wanted) {
    const std::string name = OutputName(components[i].second, i, taken);
    // Recorded before the next name is chosen, so later components see it as used.
    taken.insert(name);
    const fs::path out = fs::path(output_dir) / name;
    if (!SaveOne(package.get(), i, out, error)) {
      // All or nothing: take back what this run wrote.
      for (const fs::path& done : written) fs::remove(done, code);
      // fs::remove deletes a directory only when it is empty, so other files that have appeared in
      // it are not lost.
      if (!dir_existed) fs::remove(output_dir, code);
      return Fail(error);
    }
    written.push_back(out);
    std::cout << out.string() << ": component " << i << ", " << components[i].first << " bytes\n";
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Creates, lists, verifies and extracts firmware package files.", "fwpkg"};
  app.set_version_flag("--version", std::string("fwpkg ") + DT_VERSION);
  app.require_subcommand(1);
  app.footer("Exit status: 0 success, 1 the package is not whole or an operation failed, 2 wrong usage.");

  // These variables are shared by the subcommands: `package_path` is the output of create and the
  // input of the others. That works because exactly one subcommand is accepted per run.
  std::string package_path;
  std::vector<std::string> components;
  std::vector<std::string> fields;
  CLI::App* create = app.add_subcommand("create", "Write a package from component files, in the order given.");
  create->add_option("OUT", package_path, "Package file to write (replaced only once the new one is whole)")
      ->required();
  // Each --component takes a single value. Otherwise, in "create --component a.bin out.pkg", the
  // option would swallow out.pkg as a second component and leave OUT missing.
  create->add_option("--component", components, "A component file; repeat for each component")
      ->required()
      ->allow_extra_args(false);
  create->add_option("--field", fields, "An extra package header field KEY=VALUE; repeatable")->allow_extra_args(false);

  CLI::App* list =
      app.add_subcommand("list", "Show the package's header fields and each component's index, size and fields.");
  list->add_option("PKG", package_path, "Package file")->required();

  CLI::App* verify =
      app.add_subcommand("verify", "Check that a package is whole: exit 0 when it is, 1 with the reason when not.");
  verify->add_option("PKG", package_path, "Package file")->required();

  std::int32_t index = 0;
  bool all = false;
  std::string output_file;
  std::string output_dir;
  CLI::App* extract =
      app.add_subcommand("extract", "Write one component (INDEX) or all (--all) to a file or a folder.");
  extract->add_option("PKG", package_path, "Package file")->required();
  CLI::Option* index_option =
      extract->add_option("INDEX", index, "Index of the component, from 0")->check(CLI::NonNegativeNumber);
  CLI::Option* all_option = extract->add_flag("--all", all, "Extract every component (needs -d)");
  CLI::Option* file_option = extract->add_option("-o,--output", output_file, "Output file for one component");
  CLI::Option* dir_option =
      extract->add_option("-d,--directory", output_dir, "Output folder; files are named after the components");
  // excludes() refuses two options given together but not the lack of both, so the missing cases
  // are tested by hand after parsing.
  index_option->excludes(all_option);
  file_option->excludes(dir_option);

  try {
    app.parse(argc, argv);
    if (extract->parsed()) {
      // A ValidationError is a ParseError, so these checks end in the same handler, with the same
      // output and exit code, as the parser's own errors.
      if (index_option->count() == 0 && !all) throw CLI::ValidationError("extract", "give an INDEX or --all");
      if (file_option->count() == 0 && dir_option->count() == 0) {
        throw CLI::ValidationError("extract", "give -o FILE or -d DIR");
      }
      if (all && file_option->count() != 0) {
        throw CLI::ValidationError("extract", "--all writes one file per component: use -d DIR");
      }
    }
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as exceptions, with code 0. The library's various
    // nonzero codes are all folded into 2.
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  try {
    if (create->parsed()) return Create(package_path, components, fields);
    if (list->parsed()) return List(package_path);
    if (verify->parsed()) return Verify(package_path);
    if (extract->parsed()) {
      // `index` is 0 when not given, so its value cannot tell "extract PKG 0" from "extract PKG
      // --all"; the option's count can.
      return Extract(package_path, index_option->count() != 0 ? std::optional<std::int32_t>(index) : std::nullopt, all,
                     output_file, output_dir);
    }
  } catch (const std::exception& e) {
    // Exceptions, such as those the filesystem library throws, become an ordinary message and exit
    // code 1 instead of ending the program abruptly.
    return Fail(e.what());
  }
  return kExitUsage;
}
